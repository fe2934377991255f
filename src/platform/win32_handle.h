// One owner for every kind of Win32 handle: closed exactly once, by its
// destructor, with the function that kind needs. Windows only.
#pragma once

#include <setupapi.h>
#include <windows.h>

#include <utility>

namespace kaviro::win32 {

// Traits: a static Close(handle) and the values that hold nothing.
template <typename Traits>
class UniqueHandle {
 public:
  using Value = typename Traits::Value;

  UniqueHandle() = default;
  explicit UniqueHandle(Value value) : value_(value) {}
  ~UniqueHandle() { Reset(); }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept : value_(other.Release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }

  Value get() const { return value_; }
  bool valid() const { return Traits::Valid(value_); }
  explicit operator bool() const { return valid(); }
  // Where a Win32 call writes a new handle; whatever was held is closed first.
  Value* out() {
    Reset();
    return &value_;
  }
  Value Release() { return std::exchange(value_, Traits::kEmpty); }
  void Reset(Value value = Traits::kEmpty) {
    if (Traits::Valid(value_)) Traits::Close(value_);
    value_ = value;
  }

 private:
  Value value_ = Traits::kEmpty;
};

// Files, devices, events, threads, processes, pipes: CloseHandle. Both null
// and INVALID_HANDLE_VALUE hold nothing.
struct KernelHandleTraits {
  using Value = HANDLE;
  static inline const Value kEmpty = nullptr;
  static bool Valid(Value value) { return value && value != INVALID_HANDLE_VALUE; }
  static void Close(Value value) { CloseHandle(value); }
};
using Handle = UniqueHandle<KernelHandleTraits>;

// A SetupDi device information set.
struct DeviceInfoSetTraits {
  using Value = HDEVINFO;
  static inline const Value kEmpty = INVALID_HANDLE_VALUE;
  static bool Valid(Value value) { return value != INVALID_HANDLE_VALUE && value; }
  static void Close(Value value) { SetupDiDestroyDeviceInfoList(value); }
};
using DeviceInfoSet = UniqueHandle<DeviceInfoSetTraits>;

// An open registry key.
struct RegistryKeyTraits {
  using Value = HKEY;
  static inline const Value kEmpty = nullptr;
  static bool Valid(Value value) { return value != nullptr; }
  static void Close(Value value) { RegCloseKey(value); }
};
using RegistryKey = UniqueHandle<RegistryKeyTraits>;

}  // namespace kaviro::win32
