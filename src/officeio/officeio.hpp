// Conversion of old binary workbooks (.xls) into XLSX through a spreadsheet application.
//
// The converters are tried in order; one that is not installed is skipped. On this system the
// one converter is LibreOffice headless: the source is copied under a fixed ASCII name into a
// private folder and converted there with a private profile, through the process starter,
// argv only, killed with its process group at the time-out (120 s unless set). Its exit status
// is not trusted: a result counts only when it begins with "PK" and the workbook layer opens
// it; it is then moved onto the target through a temporary beside it, so a target never holds
// half a conversion.
//
// Failures (ValueError, for people): no converter installed gives
// "这是老版 Excel（.xls），这台电脑上没找到 Excel 或 WPS 表格来转换：…"; when every installed one
// failed, "老版 Excel（.xls）没能转换（<原因>）：请用 Excel / WPS 打开它，「另存为」.xlsx 再选" with
// the last failure's reason. File-system errors while preparing the target reach the caller.
#pragma once
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/errors.hpp"

namespace kv::officeio {

// One attempt that failed; the message is the short reason shown in brackets.
class ConversionFailed : public Error {
public:
    using Error::Error;
};

class Converter {
public:
    virtual ~Converter() = default;
    // The name the conversion reports ("LibreOffice").
    virtual std::string name() const = 0;
    // Whether the application is installed; nothing is started.
    virtual bool available() const = 0;
    // Writes the XLSX copy of src at dst (absolute paths; dst does not exist). Throws
    // ConversionFailed with the reason.
    virtual void convert(const std::filesystem::path& src, const std::filesystem::path& dst) = 0;
};

class LibreOfficeConverter : public Converter {
public:
    explicit LibreOfficeConverter(std::chrono::milliseconds timeout = std::chrono::seconds(120),
                                  std::string program = "soffice");
    std::string name() const override { return "LibreOffice"; }
    bool available() const override;
    void convert(const std::filesystem::path& src, const std::filesystem::path& dst) override;

private:
    std::chrono::milliseconds timeout_;
    std::string program_;
};

// The converters in force: LibreOffice with the default time-out.
std::vector<std::shared_ptr<Converter>> default_converters();

// Converts src into dst with the first converter that succeeds and returns its name. Makes
// both paths absolute, creates dst's folder and removes an existing dst first.
std::string xls_to_xlsx(const std::filesystem::path& src, const std::filesystem::path& dst,
                        const std::vector<std::shared_ptr<Converter>>& converters = default_converters());

// The name of the first installed converter, or none.
std::optional<std::string> available(const std::vector<std::shared_ptr<Converter>>& converters = default_converters());

}  // namespace kv::officeio
