// What an end-to-end HID write needs around it: a kernel file in a scratch
// directory, a small firmware image handed to the job as the Write command
// does, the virtual robot behind the device finder, and a recording front end.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "firmware_blocks.h"
#include "flash/flash.h"
#include "link/hid.h"
#include "recording_feedback.h"
#include "robot_bridge.h"
#include "sim/robot.h"

namespace kaviro::testing {

// S2 records (three address bytes) for bytes placed from base on.
inline std::string SRecordText(std::uint32_t base, const std::vector<std::uint8_t>& bytes) {
  std::string text = "S0030000FC\n";
  for (std::size_t at = 0; at < bytes.size(); at += 32) {
    const std::size_t n = std::min<std::size_t>(32, bytes.size() - at);
    const std::uint32_t address = base + static_cast<std::uint32_t>(at);
    unsigned sum = static_cast<unsigned>(n + 4);
    char field[8];
    std::snprintf(field, sizeof field, "S2%02X", static_cast<unsigned>(n + 4));
    text += field;
    for (int shift : {16, 8, 0}) {
      const unsigned b = (address >> shift) & 0xFF;
      sum += b;
      std::snprintf(field, sizeof field, "%02X", b);
      text += field;
    }
    for (std::size_t i = 0; i < n; ++i) {
      sum += bytes[at + i];
      std::snprintf(field, sizeof field, "%02X", bytes[at + i]);
      text += field;
    }
    std::snprintf(field, sizeof field, "%02X\n", ~sum & 0xFF);
    text += field;
  }
  return text;
}

inline std::vector<std::uint8_t> KernelPayload(std::size_t size) {
  std::vector<std::uint8_t> payload(size);
  for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return payload;
}

// Blocks 0x000, 0x100 and 0x180 carry data; 0x080 is blank, and the padded
// copy ends with one more blank block: P = 0x280.
inline std::vector<std::uint8_t> SmallFirmware() {
  std::vector<std::uint8_t> image(0x200, 0xFF);
  for (int i = 0; i < 0x80; ++i) image[i] = static_cast<std::uint8_t>(i);
  for (int i = 0x100; i < 0x200; ++i) image[i] = static_cast<std::uint8_t>(i * 13);
  return image;
}

class HidWriteFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::filesystem::current_path();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           ("kaviro-hid-" + std::string(info->name()) + "-" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(dir_);
    WriteJob.kernelDirectory = dir_;
    WriteKernel(KernelPayload(100));
    firmware_ = SmallFirmware();
    SetFeedback(&feedback_);
    ResetHidRing();
  }

  void TearDown() override {
    SetHidDeviceFinder({});
    SetFeedback(nullptr);
    WriteJob.kernelDirectory.clear();
    WriteJob.firmwareImage.reset();
    WriteJob.abort.store(0);
    std::error_code ignored;
    std::filesystem::current_path(home_, ignored);
    std::filesystem::remove_all(dir_, ignored);
  }

  void WriteKernel(const std::vector<std::uint8_t>& payload) {
    std::ofstream(dir_ / HID_KERNEL_FILE, std::ios::binary) << SRecordText(KERNEL_BASE, payload);
  }
  void RemoveKernel() { std::filesystem::remove(dir_ / HID_KERNEL_FILE); }

  // What StartWrite leaves in the job before the worker starts.
  void HandFirmwareToJob() {
    WriteJob.firmwareImage = std::make_unique<std::uint8_t[]>(firmware_.size());
    std::copy(firmware_.begin(), firmware_.end(), WriteJob.firmwareImage.get());
    WriteJob.firmwareLength = static_cast<std::int32_t>(firmware_.size());
  }

  // Runs one whole write on this thread against a robot made from config.
  void RunWrite(sim::RobotConfig config = {}) {
    robot_ = std::make_unique<sim::Robot>(config);
    trace_.sent.clear();
    HandFirmwareToJob();
    SetHidDeviceFinder([this] { return std::make_unique<RobotBridge>(robot_.get(), &trace_); });
    EXPECT_EQ(RunHidWrite(nullptr), 0u);
  }

  // Every block of the padded firmware that is not blank, as the flash holds
  // it (worked out by the plain helpers, not the code under test).
  void ExpectFlashHoldsFirmware() {
    const std::vector<std::uint8_t> padded = Padded(firmware_);
    const auto& flash = robot_->Flash();
    for (const std::uint32_t a : WrittenBlocks(firmware_)) {
      ASSERT_LE(a + BLOCK_SIZE, flash.size());
      EXPECT_TRUE(
          std::equal(padded.begin() + a, padded.begin() + a + BLOCK_SIZE, flash.begin() + a))
          << "block at 0x" << std::hex << a;
    }
  }

  // How the write ended, whatever the way: nothing held, the controls back once.
  void ExpectEnded() {
    EXPECT_EQ(feedback_.enables(1), 1);
    EXPECT_EQ(WriteJob.busy.load(), 0);
    EXPECT_EQ(WriteJob.kernelImage, nullptr);
    EXPECT_EQ(WriteJob.device, nullptr);
    EXPECT_FALSE(WriteJob.firmwareImage);
    EXPECT_EQ(trace_.closes, trace_.opens);
  }

  std::filesystem::path home_;
  std::filesystem::path dir_;
  std::vector<std::uint8_t> firmware_;
  RecordingFeedback feedback_;
  std::unique_ptr<sim::Robot> robot_;
  BridgeTrace trace_;
};

}  // namespace kaviro::testing
