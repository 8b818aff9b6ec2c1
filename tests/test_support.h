// Helpers shared by the tests: scratch directories and fixture files, the
// loader's messages, and rows of parameterised tests named by their label.
#pragma once

#include "database.h"

#include <gtest/gtest.h>

#include <concepts>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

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
    // in the directory and returns its path.
    std::string Write(const std::string& name, std::string_view bytes) const
    {
        const std::filesystem::path file = path_ / name;
        std::ofstream out(file, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return file.string();
    }

private:
    std::filesystem::path path_;
};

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
void PrintTo(const Case& row, std::ostream* out)
{
    *out << row.label;
}

// Names the rows of a parameterised test after their label.
struct LabelName {
    template <class Info>
    std::string operator()(const Info& info) const
    {
        return info.param.label;
    }
};

// The whole contents of a file, byte for byte.
inline std::string ReadFileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Gives back the records of the program's database after a test that loaded it.
class DatabaseTest : public ::testing::Test {
protected:
    void TearDown() override { FreeRangeList(&gDatabase); }
};
