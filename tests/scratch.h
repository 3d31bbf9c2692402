/*
 * A folder of its own for one test's files, named for the test and removed with everything in it
 * afterwards; shared by the test programs that write files. A test that failed keeps a folder
 * with something in it, for the files to be looked at, and its failure names the folder.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace testing_support {

class Scratch {
public:
    Scratch()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::filesystem::temp_directory_path() /
                (std::string(info->test_suite_name()) + "_" + info->name() + "_" +
                 std::to_string(std::random_device{}()));
        std::filesystem::create_directories(path_);
    }
    ~Scratch()
    {
        std::error_code ec;
        if (::testing::Test::HasFailure() && !std::filesystem::is_empty(path_, ec) && !ec) {
            ADD_FAILURE() << "the failed test's files are kept in " << path_.string();
            return;
        }
        std::filesystem::remove_all(path_, ec);
        if (ec)
            ADD_FAILURE() << "cannot remove the test's folder " << path_.string() << ": " << ec.message();
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const std::filesystem::path& path() const { return path_; }
    /* The folder as a string, as the programs under test take paths. */
    std::string folder() const { return path_.string(); }

    /* Writes `bytes` into the file `name` of the folder; its path. */
    std::filesystem::path file(const std::string& name, const std::string& bytes) const
    {
        std::ofstream(path_ / name, std::ios::binary) << bytes;
        return path_ / name;
    }

    /* The names of what the folder holds, sorted. */
    std::vector<std::string> listing() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::filesystem::path path_;
};

/* The current folder for the length of a scope, for a command whose relative paths it resolves. */
class InFolder {
public:
    explicit InFolder(const std::filesystem::path& folder) : saved_(std::filesystem::current_path())
    {
        std::filesystem::current_path(folder);
    }
    ~InFolder() { std::filesystem::current_path(saved_); }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    std::filesystem::path saved_;
};

} // namespace testing_support
