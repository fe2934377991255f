// The line rig where the system has pseudo-terminals: kaviro-sim serves
// port 1, and the write runs the real termios code against it.
#include <memory>

#include "link/serial.h"
#include "process_posix.h"
#include "write_fixture.h"

namespace kaviro::testing {

namespace {

class PtyRig final : public Rig {
 public:
  void Start(const std::vector<std::string>& faults, std::uint32_t flashSize) override {
    // The process id and a per-process counter give every Start its own directory, even across
    // test processes running at once.
    static int counter = 0;
    dir_ = std::filesystem::temp_directory_path() /
           ("kaviro-sim-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    // Clears whatever a run that ended early left behind.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::vector<std::string> options = {"--flash-size", std::to_string(flashSize)};
    for (const std::string& fault : faults) {
      options.push_back("--fault");
      options.push_back(fault);
    }
    sim_ = std::make_unique<SimProcess>(dir_, options);
    // A failed assertion returns from Start only; the calling test still sees the failure.
    ASSERT_FALSE(sim_->port().empty());
    // Port 1 now opens the simulator's pseudo-terminal slave.
    SetSerialPortPath(1, sim_->port());
    // The baseline is taken once the simulator is up, so ExpectPortsClosed sees only descriptors
    // the write left open.
    descriptors_ = OpenDescriptors();
  }
  // The simulator cannot refuse opens; false tells the test that no refusal was arranged.
  bool RefuseOpen(int) override { return false; }
  void ExpectPortsClosed() override { EXPECT_EQ(OpenDescriptors(), descriptors_); }
  // The simulator is stopped before reading, so the record and dump are final.
  RobotRecord Stop() override {
    sim_->Stop();
    const std::string json = sim_->RecordJson();
    RobotRecord record;
    auto one = [&](const char* key) {
      const auto numbers = JsonNumbers(json, key);
      // A key missing from the record reads as -1.
      return numbers.empty() ? -1LL : numbers[0];
    };
    record.bootResets = static_cast<int>(one("bootResets"));
    record.normalResets = static_cast<int>(one("normalResets"));
    record.controlBauds = JsonControlBauds(json);
    record.kernelPayloadSize = static_cast<std::size_t>(one("kernelPayloadSize"));
    record.kernelPayloadFnv = static_cast<std::uint32_t>(
        std::stoul("0" + JsonString(json, "kernelPayloadFnv1a"), nullptr, 16));
    for (long long a : JsonNumbers(json, "blocksWritten"))
      record.blocksWritten.push_back(static_cast<std::uint32_t>(a));
    for (long long a : JsonNumbers(json, "blocksVerified"))
      record.blocksVerified.push_back(static_cast<std::uint32_t>(a));
    record.flash = sim_->FlashDump();
    // The simulator is released before its directory is removed.
    sim_.reset();
    std::filesystem::remove_all(dir_);
    return record;
  }
  ~PtyRig() override {
    sim_.reset();
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(dir_, ec);
  }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<SimProcess> sim_;
  int descriptors_ = 0;
};

}  // namespace

std::unique_ptr<Rig> MakeLineRig() { return std::make_unique<PtyRig>(); }

}  // namespace kaviro::testing
