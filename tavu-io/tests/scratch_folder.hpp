// A test fixture with a folder of its own under the system's temporary directory, named for the
// test, made empty before each test and removed after it.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace tavu_io_test {

class ScratchFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ =
        std::filesystem::temp_directory_path() /
        ("tavu_io_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path folder_;
};

}  // namespace tavu_io_test
