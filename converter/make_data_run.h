// terravox-make-data's run, step by step: the steps in make_data.cpp, what
// the run says in make_data_report.cpp.
#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "as_data_writer.h"
#include "country_table.h"
#include "database_writer.h"
#include "export_files.h"
#include "make_data_request.h"
#include "output_files.h"
#include "overrides.h"
#include "source_files.h"

// One source file and what was read from it.
struct SourceFile {
    std::string path;
    Family torFamily;
    SourceRanges read;
};

// data.dat or data6.dat, the file it replaces, and what went into it.
struct Output {
    explicit Output(bool ipv6) : ipv6(ipv6) {}

    bool ipv6;  // data6.dat
    std::string path;
    std::filesystem::path target;
    std::string before;  // the database being replaced
    const SourceFile* from = nullptr;
    Conversion conversion;
};

// asn.dat, the AS data, and what went into it: each family's ranges from
// the first file that holds some.
struct AsOutput {
    std::string path;
    std::filesystem::path target;
    std::string before;  // the AS data being replaced
    const SourceFile* from4 = nullptr;
    const SourceFile* from6 = nullptr;
    AsConversion conversion;

    bool Written() const { return from4 != nullptr || from6 != nullptr; }
    const SourceFile& From() const { return from4 != nullptr ? *from4 : *from6; }
};

// One run, step by step; each step fails with the run's message.
class MakeDataRun {
public:
    MakeDataRun(const MakeDataRequest& request, MakeDataReport* report)
        : request_(request), report_(*report), written_(&report->written)
    {
    }

    Status Go();

private:
    // data.dat and data6.dat, in that order.
    std::array<Output*, 2> Outputs() { return {&data_, &data6_}; }
    std::array<const Output*, 2> Outputs() const { return {&data_, &data6_}; }

    Status ChooseSources();
    Status ChooseRefreshed();
    Status LockOutputs();
    Status ReadReplacedDatabases();
    Status RefuseOlder() const;
    Status KeepEdited();
    Status KeepCopy(const std::string& path, const std::string& replaced, const char* advice);
    Status LoadCountries();
    Status ReadSources();
    Status ReadFiles(SourceFiles& sources, std::vector<SourceFile>* files);
    Status ReadTexts(SourceFiles& sources, std::vector<SourceFile>& files, std::vector<std::string>* texts);
    Status ReadBinary(const SourceFiles& sources, std::vector<SourceFile>& files);
    Status ReadLocations(SourceFiles& sources, GeoNames* names);
    void TellRead(const SourceFile& file);
    Status ReadOverridesBeside();
    void AssignFamilies();
    Status Convert(Output& out);
    // asn.dat: its lock and the file it replaces, taken once a run writes it.
    Status LockAs();
    Status ConvertAs();
    const SourceFiles& AsSources() const { return asSources_ ? *asSources_ : sources_; }
    Status WriteOutputs();
    ExportRequest Exports() const;
    void TellExports(std::vector<std::string>& told);
    bool Unchanged() const;
    Status TellUnchanged();
    void Tell();
    void TellOutput(const Output& out, std::map<std::string, UnknownCode>& unknownCodes);
    void TellAs();
    // Says every bad line of a file, each a line of `bad`'s message; gives
    // how many there were.
    std::size_t TellBadLines(const std::string& path, const Failure& bad);

    const MakeDataRequest& request_;
    MakeDataReport& report_;
    SourceFiles sources_;
    // asn.dat's own source, on a refresh that follows a header of asn.dat
    // naming another source than data.dat's (or when there is no data.dat).
    std::optional<SourceFiles> asSources_;
    bool countries_ = true;    // data.dat and data6.dat are written (not from a source of AS data alone)
    bool asRequired_ = false;  // the run is for asn.dat, which its source must give
    Output data_{false};
    Output data6_{true};
    AsOutput as_;
    std::vector<std::unique_ptr<OutputLock>> locks_;
    CountryTable table_;
    std::vector<SourceFile> files_;
    std::vector<SourceFile> asFiles_;  // asn.dat's own source's, when it is read apart
    Overrides overrides_;
    PreparedFiles written_;           // the databases, their exports and kept copies, put in place together
    std::vector<std::string> notes_;  // names mended as they were read, each with its file and line
};
