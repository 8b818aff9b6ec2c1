// terravox-make-data's run, step by step: the steps in make_data.cpp, what
// the run says in make_data_report.cpp.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "country_table.h"
#include "database_writer.h"
#include "export_files.h"
#include "make_data.h"
#include "output_files.h"
#include "overrides.h"
#include "source_files.h"

// One source file and what was read from it.
struct SourceFile {
    std::string path;
    Family torFamily;
    SourceRanges read;
};

// One database to write, and what went into it.
struct Output {
    std::string path;
    std::filesystem::path target;
    const SourceFile* from = nullptr;
    Conversion conversion;
};

// One run, step by step; each step fails with the run's message.
class MakeDataRun {
public:
    MakeDataRun(const MakeDataRequest& request, MakeDataReport* report) : request_(request), report_(*report)
    {
    }

    Status Go();

    // Whether any file was put in place: what a failure then says.
    bool AnyWritten() const { return written_.AnyInPlace(); }

private:
    Status ChooseSources();
    Status ChooseRefreshed();
    Status LockOutputs();
    Status ReadReplacedDatabases();
    Status RefuseOlder() const;
    Status KeepEdited();
    Status LoadCountries();
    Status ReadSources();
    Status ReadTexts(std::vector<std::string>* texts);
    Status ReadBinary();
    Status ReadLocations(GeoNames* names);
    Status ReadOverridesBeside();
    void AssignFamilies();
    Status Convert(std::size_t family);
    Status WriteOutputs();
    ExportRequest Exports() const;
    void TellExports(std::vector<std::string>& told);
    bool Unchanged() const;
    Status TellUnchanged();
    void Tell();
    // Says every bad line of a file; true when there was one.
    bool TellErrors(const std::string& path, const std::vector<std::string>& errors);

    const MakeDataRequest& request_;
    MakeDataReport& report_;
    SourceFiles sources_;
    std::string before_;  // the databases being refreshed
    std::string before6_;
    Output outputs_[2];
    std::vector<std::unique_ptr<OutputLock>> locks_;
    CountryTable table_;
    std::vector<SourceFile> files_;
    Overrides overrides_;
    PreparedFiles written_;           // the databases, their exports and kept copies, put in place together
    std::vector<std::string> notes_;  // names mended as they were read, each with its file and line
};
