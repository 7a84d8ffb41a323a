// TStream and the file, memory and resource streams.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/vcl/classes.h"
#include "platform/win/files.h"
#include "platform/win/resources.h"

// ---- TStream ----

void TStream::ReadBuffer(void* Buffer, int32_t Count) {
    // A short count, whether from the end of the data or from an error, becomes the exception. The
    // bytes that did arrive are in Buffer by then.
    if (Count != 0 && Read(Buffer, Count) != Count) {
        throw EReadError("Stream read error");
    }
}

void TStream::WriteBuffer(const void* Buffer, int32_t Count) {
    if (Count != 0 && Write(Buffer, Count) != Count) {
        throw EWriteError("Stream write error");
    }
}

int64_t TStream::CopyFrom(TStream& Source, int64_t Count) {
    // A Count of 0 means the whole source from its start, whatever its position; a positive Count
    // copies from the current position.
    if (Count == 0) {
        Source.SetPosition(0);
        Count = Source.Size();
    }
    // Checked after Size, which can return -1 when a seek fails.
    if (Count < 0) {
        throw EReadError("Stream read error");
    }
    constexpr int32_t kChunk = 64 * 1024;
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(Count, kChunk)));
    int64_t left = Count;
    while (left > 0) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(left, kChunk));
        Source.ReadBuffer(buffer.data(), n);
        WriteBuffer(buffer.data(), n);
        left -= n;
    }
    return Count;
}

int64_t TStream::Position() {
    return Seek(0, soFromCurrent);
}

void TStream::SetPosition(int64_t Pos) {
    Seek(Pos, soFromBeginning);
}

int64_t TStream::Size() {
    // Measures by seeking to the end, then puts the position back so the caller can go on reading.
    // TFileStream relies on this version.
    const int64_t pos = Seek(0, soFromCurrent);
    const int64_t size = Seek(0, soFromEnd);
    Seek(pos, soFromBeginning);
    return size;
}

void TStream::SetSize(int64_t) {}

// ---- TFileStream ----

TFileStream::TFileStream(const std::string& FileName, uint16_t Mode) : FFileName(FileName) {
    const std::string path = ResolvePath(FileName);
    // Has to be tested before the mask below: 0xFFFF & 0x0F is 15, which would fall to the default
    // case and open read-only.
    if (Mode == fmCreate) {
        FHandle = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (FHandle < 0) {
            throw EFCreateError("Cannot open file \"" + FileName + "\". " + std::strerror(errno));
        }
        return;
    }
    int flags = O_RDONLY;
    // The mask drops the share bits: fmOpenRead | fmShareDenyWrite is 0x20, which leaves 0,
    // fmOpenRead.
    switch (Mode & 0x0F) {
        case fmOpenWrite:
            flags = O_WRONLY;
            break;
        case fmOpenReadWrite:
            flags = O_RDWR;
            break;
        default:
            break;
    }
    FHandle = ::open(path.c_str(), flags | O_CLOEXEC);
    // Saved at once, because fstat and close may change errno before the message is built.
    int err = errno;
    if (FHandle >= 0) {
        // A folder opens read-only on Linux but is no file to stream.
        struct stat st {};
        // The destructor does not run for a constructor that throws, so the handle is closed here.
        // The folder then takes the ordinary failure path with EISDIR.
        if (::fstat(FHandle, &st) == 0 && S_ISDIR(st.st_mode)) {
            ::close(FHandle);
            FHandle = -1;
            err = EISDIR;
        }
    }
    if (FHandle < 0) {
        throw EFOpenError("Cannot open file \"" + FileName + "\". " + std::strerror(err));
    }
}

TFileStream::~TFileStream() {
    if (FHandle >= 0) {
        ::close(FHandle);
    }
}

int32_t TFileStream::Read(void* Buffer, int32_t Count) {
    if (Count <= 0) {
        return 0;
    }
    auto* dst = static_cast<uint8_t*>(Buffer);
    int32_t done = 0;
    // One read may deliver less than asked, so the loop goes on until Count bytes, the end of the
    // file (0) or an error. EINTR only means a signal came in, so the call is repeated. An error
    // shows as a short count, not as an exception.
    while (done < Count) {
        const ssize_t n = ::read(FHandle, dst + done, static_cast<size_t>(Count - done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<int32_t>(n);
    }
    return done;
}

int32_t TFileStream::Write(const void* Buffer, int32_t Count) {
    if (Count <= 0) {
        return 0;
    }
    const auto* src = static_cast<const uint8_t*>(Buffer);
    int32_t done = 0;
    while (done < Count) {
        const ssize_t n = ::write(FHandle, src + done, static_cast<size_t>(Count - done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // The short count returned after a failure, such as a full disk, is what makes WriteBuffer
        // raise EWriteError.
        if (n <= 0) {
            break;
        }
        done += static_cast<int32_t>(n);
    }
    return done;
}

int64_t TFileStream::Seek(int64_t Offset, int Origin) {
    // An Origin other than the three constants counts from the beginning. A failed lseek gives -1,
    // which SetPosition discards.
    int whence = SEEK_SET;
    if (Origin == soFromCurrent) {
        whence = SEEK_CUR;
    } else if (Origin == soFromEnd) {
        whence = SEEK_END;
    }
    return static_cast<int64_t>(::lseek(FHandle, static_cast<off_t>(Offset), whence));
}

void TFileStream::SetSize(int64_t NewSize) {
    const int64_t pos = Position();
    if (NewSize < 0 || ::ftruncate(FHandle, static_cast<off_t>(NewSize)) != 0) {
        throw EWriteError("Stream write error");
    }
    // ftruncate leaves the file position alone. A position of 100 in a file cut to 40 is pulled
    // back to 40; otherwise the next write would leave a gap.
    if (pos > NewSize) {
        Seek(NewSize, soFromBeginning);
    }
}

// ---- TCustomMemoryStream ----

int32_t TCustomMemoryStream::Read(void* Buffer, int32_t Count) {
    // Seek may have left the position past the end; without this test FSize - FPosition would be
    // negative below.
    if (Count <= 0 || FPosition >= FSize) {
        return 0;
    }
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(Count, FSize - FPosition));
    std::memcpy(Buffer, static_cast<const uint8_t*>(FMemory) + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

int32_t TCustomMemoryStream::Write(const void* Buffer, int32_t Count) {
    // The block is not ours to grow: write what fits.
    if (Count <= 0 || FPosition >= FSize) {
        return 0;
    }
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(Count, FSize - FPosition));
    std::memcpy(static_cast<uint8_t*>(FMemory) + FPosition, Buffer, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

int64_t TCustomMemoryStream::Seek(int64_t Offset, int Origin) {
    int64_t base = 0;
    if (Origin == soFromCurrent) {
        base = FPosition;
    } else if (Origin == soFromEnd) {
        base = FSize;
    }
    // Past the end is allowed (a later write fills the gap); before the start is not.
    const int64_t pos = base + Offset;
    // A refused seek leaves FPosition as it was.
    if (pos < 0) {
        return -1;
    }
    FPosition = pos;
    return FPosition;
}

void TCustomMemoryStream::SaveToStream(TStream& Stream) {
    // Saves the whole block whatever FPosition is, and does not move it. It goes in pieces because
    // WriteBuffer takes a 32-bit count.
    int64_t done = 0;
    while (done < FSize) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(FSize - done, 1 << 30));
        Stream.WriteBuffer(static_cast<const uint8_t*>(FMemory) + done, n);
        done += n;
    }
}

void TCustomMemoryStream::SaveToFile(const std::string& FileName) {
    TFileStream stream(FileName, fmCreate);
    SaveToStream(stream);
}

void TCustomMemoryStream::SetPointer(void* Ptr, int64_t Size) {
    FMemory = Ptr;
    FSize = Size;
}

// ---- TMemoryStream ----

TMemoryStream::~TMemoryStream() = default;

int32_t TMemoryStream::Write(const void* Buffer, int32_t Count) {
    if (Count <= 0) {
        return 0;
    }
    // With size 4 and position 6, writing 3 bytes gives end 9: SetSize grows the block and bytes 4
    // and 5 become zero. FData.data() is fetched only after that, since growing may move the
    // block.
    const int64_t end = FPosition + Count;
    if (end > FSize) {
        SetSize(end);
    }
    std::memcpy(FData.data() + FPosition, Buffer, static_cast<size_t>(Count));
    FPosition = end;
    return Count;
}

void TMemoryStream::SetSize(int64_t NewSize) {
    if (NewSize < 0) {
        throw EStreamError("Stream write error");
    }
    // A failed resize leaves FData as it was, and FMemory and FSize change only afterwards, so the
    // stream still describes its old contents.
    try {
        FData.resize(static_cast<size_t>(NewSize));
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory("Out of memory while expanding memory stream");
    } catch (const std::length_error&) {
        throw EOutOfMemory("Out of memory while expanding memory stream");
    }
    // resize may move the bytes, so the pointer that Read uses has to be renewed each time.
    SetPointer(FData.data(), NewSize);
    if (FPosition > NewSize) {
        FPosition = NewSize;
    }
}

void TMemoryStream::Clear() {
    FData.clear();
    // clear alone would keep the capacity; this asks the vector to give the memory back.
    FData.shrink_to_fit();
    SetPointer(nullptr, 0);
    FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& Stream) {
    // Takes the whole source, unlike TStrings::LoadFromStream, which starts at the current
    // position.
    Stream.SetPosition(0);
    const int64_t count = Stream.Size();
    SetSize(count);
    FPosition = 0;
    int64_t done = 0;
    while (done < count) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(count - done, 1 << 30));
        Stream.ReadBuffer(FData.data() + done, n);
        done += n;
    }
}

void TMemoryStream::LoadFromFile(const std::string& FileName) {
    TFileStream stream(FileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(stream);
}

// ---- TResourceStream ----

TResourceStream::TResourceStream(HINSTANCE Instance, const std::string& ResName,
                                 const std::string& ResType) {
    HRSRC res = FindResource(Instance, ResName.c_str(), ResType.c_str());
    if (res == nullptr) {
        throw EResNotFound("Resource " + ResName + " not found");
    }
    HGLOBAL handle = LoadResource(Instance, res);
    void* data = handle != nullptr ? LockResource(handle) : nullptr;
    const DWORD size = SizeofResource(Instance, res);
    // No data pointer is accepted for a resource of size 0, which becomes an empty stream.
    if (data == nullptr && size != 0) {
        throw EResNotFound("Resource " + ResName + " not found");
    }
    // Read only: Write is refused below, so the const data is never written.
    SetPointer(data, size);
}

int32_t TResourceStream::Write(const void*, int32_t) {
    // Raises whatever the count; the inherited Write would copy into the resource's memory.
    throw EStreamError("Can't write to a read-only resource stream");
}
