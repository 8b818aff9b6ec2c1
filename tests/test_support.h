// Helpers shared by the tests: scratch directories and fixture files, the
// loader's messages, and rows of parameterised tests named by their label.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <concepts>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "database/database.h"

// The whole contents of a file, byte for byte.
inline std::string ReadFileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A fresh directory under the system's temporary directory, removed with its
// contents when the object goes.
class ScratchDir {
public:
    ScratchDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "terravox-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot create a scratch directory");
        }
        path_ = pattern;
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Writes `bytes` exactly as given (zero bytes and CRs included) to a file
    // in the directory, making the folders `name` names, and returns its path.
    std::string Write(const std::string& name, std::string_view bytes) const
    {
        const std::filesystem::path file = path_ / name;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return file.string();
    }

private:
    std::filesystem::path path_;
};

// `text` quoted for the shell.
inline std::string ShellQuoted(std::string_view text)
{
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// What a program run through the shell did.
struct CommandResult {
    int status;       // its exit status; 128 + N when signal N ended it
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs a shell command line with standard output and error caught in files of
// `dir`. `commandLine` may redirect them itself, which then wins.
inline CommandResult RunShell(const ScratchDir& dir, const std::string& commandLine)
{
    const std::filesystem::path out = dir.path() / ".command-out";
    const std::filesystem::path err = dir.path() / ".command-err";
    const std::string full =
        "{ " + commandLine + " ; } >" + ShellQuoted(out.string()) + " 2>" + ShellQuoted(err.string());
    const int status = std::system(full.c_str());
    CommandResult result{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), ReadFileBytes(out),
                         ReadFileBytes(err)};
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return result;
}

// The loader's messages on standard output.
inline const std::string kSizeMessage = "GetFileSize: Error getting log file size \n";
inline const std::string kReadMessage = "ReadFileToBuffer: error opening file.";

// A row of a parameterised test: its label names the test, and is all that
// GoogleTest prints of the row.
struct LabeledCase {
    const char* label;
};

template <class Case>
requires std::derived_from<Case, LabeledCase>
void PrintTo(const Case& row, std::ostream* out) { *out << row.label; }

// Names the rows of a parameterised test after their label.
struct LabelName {
    template <class Info>
    std::string operator()(const Info& info) const
    {
        return info.param.label;
    }
};

// Every file of a folder of hostile fixtures has a row in its table test.
template <class Row>
void ExpectEveryFileHasARow(const std::filesystem::path& folder, const std::vector<Row>& rows)
{
    std::set<std::string> covered;
    for (const Row& row : rows) {
        covered.insert(row.file);
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        EXPECT_TRUE(covered.count(entry.path().filename().string())) << entry.path() << " has no row";
    }
}

// Gives back the records of the program's database after a test that loaded it.
class DatabaseTest : public ::testing::Test {
protected:
    void TearDown() override { FreeRangeList(&gDatabase); }
};
