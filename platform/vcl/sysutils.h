// SysUtils subset: the exception hierarchy, string conversions, Format, GUID
// text, and the file-name helpers.
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <variant>

#include "platform/win/windef.h"

class Exception : public std::exception {
  public:
    explicit Exception(std::string message) : Message(std::move(message)) {}
    ~Exception() override = default;
    const char* what() const noexcept override { return Message.c_str(); }

    std::string Message;
};

// Input/output failure with the operating system's error number.
class EInOutError : public Exception {
  public:
    EInOutError(std::string message, int errorCode)
        : Exception(std::move(message)), ErrorCode(errorCode) {}
    int ErrorCode = 0;
};
class EConvertError : public Exception {
    using Exception::Exception;
};
class EOutOfMemory : public Exception {
    using Exception::Exception;
};
// Streams (Classes).
class EStreamError : public Exception {
    using Exception::Exception;
};
class EFileStreamError : public EStreamError {
    using EStreamError::EStreamError;
};
class EFCreateError : public EFileStreamError {
    using EFileStreamError::EFileStreamError;
};
class EFOpenError : public EFileStreamError {
    using EFileStreamError::EFileStreamError;
};
class EReadError : public EStreamError {
    using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
    using EStreamError::EStreamError;
};
class EResNotFound : public Exception {
    using Exception::Exception;
};
// Lists (Classes).
class EListError : public Exception {
    using Exception::Exception;
};
class EStringListError : public Exception {
    using Exception::Exception;
};
// Graphics: a picture file that cannot be read.
class EInvalidGraphic : public Exception {
    using Exception::Exception;
};

// One argument of Format, as Pascal's array of const carries it.
using TVarRec = std::variant<int64_t, uint64_t, double, std::string>;
struct FormatArg {
    FormatArg(int v) : value(int64_t{v}) {}
    FormatArg(long v) : value(int64_t{v}) {}
    FormatArg(long long v) : value(int64_t{v}) {}
    FormatArg(unsigned v) : value(uint64_t{v}) {}
    FormatArg(unsigned long v) : value(uint64_t{v}) {}
    FormatArg(unsigned long long v) : value(uint64_t{v}) {}
    FormatArg(double v) : value(v) {}
    FormatArg(const char* v) : value(std::string(v)) {}
    FormatArg(std::string v) : value(std::move(v)) {}
    TVarRec value;
};
// %d %u %x %s %f %g %e %n %% with optional index, width and precision as Pascal
// reads them (%[index:][-][width][.prec]type). A mismatched argument raises
// EConvertError, as the runtime does.
std::string Format(const std::string& fmt, std::initializer_list<FormatArg> args);

std::string IntToStr(int64_t value);
std::string IntToHex(uint64_t value, int digits);
// Decimal or $hex; surrounding blanks allowed. Raises EConvertError
// ("'x' is not a valid integer value") otherwise or on overflow of 32 bits.
int32_t StrToInt(const std::string& s);
int32_t StrToIntDef(const std::string& s, int32_t def);
std::string FloatToStr(double value);

// Removes leading and trailing characters <= ' '.
std::string Trim(const std::string& s);
std::string TrimLeft(const std::string& s);
std::string TrimRight(const std::string& s);
// ASCII case mapping, as the runtime's UpperCase/LowerCase.
std::string UpperCase(const std::string& s);
std::string LowerCase(const std::string& s);
// Case-insensitive (ASCII) comparison: <0, 0, >0.
int CompareText(const std::string& a, const std::string& b);
bool SameText(const std::string& a, const std::string& b);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"; StringToGUID raises EConvertError on
// anything else.
std::string GUIDToString(const GUID& g);
GUID StringToGUID(const std::string& s);
bool IsEqualGUID(const GUID& a, const GUID& b);
HRESULT CreateGUID(GUID& g);

// File names. "\" and "/" both separate elements; these never touch the disk.
// The path part including its final separator ("" when there is none).
std::string ExtractFilePath(const std::string& fileName);
// The part after the last separator.
std::string ExtractFileName(const std::string& fileName);
// The extension including its dot ("" when none), from the name part only.
std::string ExtractFileExt(const std::string& fileName);
std::string ChangeFileExt(const std::string& fileName, const std::string& ext);
std::string IncludeTrailingPathDelimiter(const std::string& s);

// These go to the disk, through the platform's case-insensitive path resolution.
bool FileExists(const std::string& fileName);
bool DirectoryExists(const std::string& dirName);
bool DeleteFile(const std::string& fileName);

// Local date and time as days since 1899-12-30 plus the fraction of the day.
using TDateTime = double;
TDateTime Now();
// "dd.mm.yyyy hh:nn:ss", the short formats of the German locale the system was made in.
std::string DateTimeToStr(TDateTime t);
