// Every exposure test program runs in a working folder of its own: the
// subtitle log is opened by its plain name, so a program left in the build
// folder would write into the file that other programs, run beside it,
// write and read too.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

class AeProgramWorkingFolder : public testing::Environment {
 public:
  void SetUp() override {
    std::error_code ec;
    old_ = std::filesystem::current_path(ec);
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "ae_program_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "no private working folder under " << pattern;
      return;
    }
    dir_ = pattern;
    std::filesystem::current_path(dir_, ec);
    ASSERT_FALSE(ec) << dir_ << ": " << ec.message();
  }
  void TearDown() override {
    if (dir_.empty()) return;
    std::error_code ec;
    std::filesystem::current_path(old_, ec);
    std::filesystem::remove_all(dir_, ec);
  }

 private:
  std::filesystem::path old_, dir_;
};

// gtest owns and deletes the environment.
[[maybe_unused]] testing::Environment* const kAeProgramWorkingFolder =
    testing::AddGlobalTestEnvironment(new AeProgramWorkingFolder);

}  // namespace
