// Classes subset: the object and component model, pointer and string lists,
// and streams.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/sysutils.h"
#include "platform/win/windef.h"

class TObject {
  public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject() = default;
    // The dynamic class name without namespaces, e.g. "TStringList".
    virtual std::string ClassName() const;
};

// Destroys obj (nullptr allowed) and sets it to nullptr, as FreeAndNil. A
// component is marked csDestroying first, so its own destructor already sees it.
template <typename T>
void FreeAndNil(T*& obj) {
    T* tmp = obj;
    obj = nullptr;
    if constexpr (requires { tmp->BeforeDestruction(); }) {
        if (tmp != nullptr) {
            tmp->BeforeDestruction();
        }
    }
    delete tmp;
}

using TNotifyEvent = std::function<void(TObject* Sender)>;

class TPersistent : public TObject {
  public:
    // Copies Source into this object; raises EConvertError when the kinds do
    // not fit ("Cannot assign a X to a Y").
    virtual void Assign(TPersistent* Source);

  protected:
    // Lets Source's class copy itself into Dest; the default raises.
    virtual void AssignTo(TPersistent* Dest);
};

// Component state bits.
using TComponentState = uint32_t;
constexpr TComponentState csLoading = 0x01;
constexpr TComponentState csReading = 0x02;
constexpr TComponentState csWriting = 0x04;
constexpr TComponentState csDestroying = 0x08;
// Set only in a form designer; never at run time here.
constexpr TComponentState csDesigning = 0x10;

enum class TOperation { opInsert, opRemove };

// Owner/owned tree. An owner destroys what it owns (the last created first);
// a destroyed component leaves its owner's list.
class TComponent : public TPersistent {
  public:
    explicit TComponent(TComponent* AOwner);
    // Marks csDestroying (here and below) and destroys the owned components.
    // A plain delete marks only once the derived destructors have run; call
    // BeforeDestruction first (FreeAndNil does) for them to see the mark.
    ~TComponent() override;
    void BeforeDestruction() { Destroying(); }

    TComponent* Owner() const { return FOwner; }
    int ComponentCount() const { return static_cast<int>(FComponents.size()); }
    // Raises EListError out of range. Creation order.
    TComponent* Components(int Index) const;
    TComponentState ComponentState() const { return FComponentState; }
    int ComponentIndex() const;
    TComponent* FindComponent(const std::string& AName) const;

    void InsertComponent(TComponent* AComponent);
    void RemoveComponent(TComponent* AComponent);
    void DestroyComponents();

    // Construction of a form from its description: BeginLoading marks this
    // component and the ones it owns csLoading; EndLoading clears the mark and
    // calls Loaded on every owned component in creation order, then on this one.
    // Properties (references included) are set in between.
    void BeginLoading();
    void EndLoading();

    std::string Name;
    intptr_t Tag = 0;

  protected:
    // Called once all of a form's components exist and their properties are set.
    virtual void Loaded();
    // Told of components inserted into or removed from the owner's tree.
    virtual void Notification(TComponent* AComponent, TOperation Operation);

    TComponentState FComponentState = 0;

  private:
    // Marks this component and, below it, everything it owns csDestroying.
    void Destroying();

    TComponent* FOwner = nullptr;
    std::vector<TComponent*> FComponents;
};

// A list of untyped pointers. Index errors raise EListError
// ("List index out of bounds (n)").
class TList : public TObject {
  public:
    ~TList() override = default;
    int Add(void* Item);
    void Insert(int Index, void* Item);
    void Delete(int Index);
    int Remove(void* Item);
    int IndexOf(void* Item) const;
    void Clear();
    void Exchange(int Index1, int Index2);
    // Removes the nil slots.
    void Pack();
    int Count() const { return static_cast<int>(FList.size()); }
    // Growing fills with nil; shrinking drops the tail.
    void SetCount(int NewCount);
    void* Items(int Index) const;
    void SetItems(int Index, void* Item);
    void* First() const;
    void* Last() const;

  private:
    std::vector<void*> FList;
};

class TStream;

// Line list. Index errors raise EStringListError ("List index out of bounds (n)").
class TStrings : public TPersistent {
  public:
    virtual int Count() const = 0;
    virtual std::string Get(int Index) const = 0;
    virtual void Put(int Index, const std::string& S) = 0;
    virtual TObject* GetObject(int Index) const = 0;
    virtual void PutObject(int Index, TObject* AObject) = 0;
    virtual void Insert(int Index, const std::string& S) = 0;
    virtual void Delete(int Index) = 0;
    virtual void Clear() = 0;

    std::string Strings(int Index) const { return Get(Index); }
    std::string operator[](int Index) const { return Get(Index); }
    TObject* Objects(int Index) const { return GetObject(Index); }
    virtual int Add(const std::string& S);
    int AddObject(const std::string& S, TObject* AObject);
    void AddStrings(const TStrings& Strings);
    // Case-insensitive, first match; -1 when absent.
    virtual int IndexOf(const std::string& S) const;
    void Assign(TPersistent* Source) override;

    // Lines joined with CR LF after each, including the last.
    std::string Text() const;
    // Splits at CR LF, LF or CR; a final line break adds no empty line.
    void SetText(const std::string& Value);

    // Path through the platform's case-insensitive resolution. Missing files raise EFOpenError.
    void LoadFromFile(const std::string& FileName);
    void SaveToFile(const std::string& FileName) const;
    void LoadFromStream(TStream& Stream);
    void SaveToStream(TStream& Stream) const;

    // Changes between BeginUpdate and the matching EndUpdate fire OnChange
    // once, at the EndUpdate.
    void BeginUpdate();
    void EndUpdate();

    TNotifyEvent OnChange;

  protected:
    // Fires OnChange unless an update is open.
    void Changed();

  private:
    int FUpdateCount = 0;
    bool FChangedInUpdate = false;
};

class TStringList : public TStrings {
  public:
    ~TStringList() override;
    int Count() const override { return static_cast<int>(FList.size()); }
    std::string Get(int Index) const override;
    void Put(int Index, const std::string& S) override;
    TObject* GetObject(int Index) const override;
    void PutObject(int Index, TObject* AObject) override;
    // Raises EStringListError on a sorted list ("Operation not allowed on sorted string list").
    void Insert(int Index, const std::string& S) override;
    void Delete(int Index) override;
    void Clear() override;
    // On a sorted list, inserts at the sorted place (case-insensitive order).
    int Add(const std::string& S) override;
    int IndexOf(const std::string& S) const override;
    // Binary search of a sorted list; Index gets the match or the insertion point.
    bool Find(const std::string& S, int& Index) const;
    void Sort();

    bool Sorted() const { return FSorted; }
    // Setting True sorts the list at once.
    void SetSorted(bool Value);

  private:
    struct Item {
        std::string S;
        TObject* Obj = nullptr;
    };
    std::vector<Item> FList;
    bool FSorted = false;
};

// Seek origins.
constexpr int soFromBeginning = 0;
constexpr int soFromCurrent = 1;
constexpr int soFromEnd = 2;

class TStream : public TObject {
  public:
    // Reads up to Count bytes; returns how many were read.
    virtual int32_t Read(void* Buffer, int32_t Count) = 0;
    virtual int32_t Write(const void* Buffer, int32_t Count) = 0;
    virtual int64_t Seek(int64_t Offset, int Origin) = 0;

    // Exactly Count bytes or EReadError ("Stream read error").
    void ReadBuffer(void* Buffer, int32_t Count);
    // Exactly Count bytes or EWriteError ("Stream write error").
    void WriteBuffer(const void* Buffer, int32_t Count);
    int64_t CopyFrom(TStream& Source, int64_t Count);

    int64_t Position();
    void SetPosition(int64_t Pos);
    virtual int64_t Size();
    virtual void SetSize(int64_t NewSize);
};

// File open modes (the low nibble) and share modes (accepted, not enforced).
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
constexpr uint16_t fmShareCompat = 0x0000;
constexpr uint16_t fmShareExclusive = 0x0010;
constexpr uint16_t fmShareDenyWrite = 0x0020;
constexpr uint16_t fmShareDenyRead = 0x0030;
constexpr uint16_t fmShareDenyNone = 0x0040;
constexpr uint16_t fmCreate = 0xFFFF;

// A file on disk. The name goes through the platform's case-insensitive
// resolution. Failure raises EFOpenError (or EFCreateError for fmCreate) with
// "Cannot open file \"name\"" and the system's reason.
class TFileStream : public TStream {
  public:
    TFileStream(const std::string& FileName, uint16_t Mode);
    ~TFileStream() override;
    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, int Origin) override;
    void SetSize(int64_t NewSize) override;
    const std::string& FileName() const { return FFileName; }

  private:
    std::string FFileName;
    int FHandle = -1;
};

// A stream over a block of memory it does not own (set by SetPointer).
class TCustomMemoryStream : public TStream {
  public:
    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, int Origin) override;
    int64_t Size() override { return FSize; }
    void* Memory() const { return FMemory; }
    void SaveToStream(TStream& Stream);
    void SaveToFile(const std::string& FileName);

  protected:
    void SetPointer(void* Ptr, int64_t Size);
    void* FMemory = nullptr;
    int64_t FSize = 0;
    int64_t FPosition = 0;
};

// A growable block of memory it owns.
class TMemoryStream : public TCustomMemoryStream {
  public:
    ~TMemoryStream() override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    void SetSize(int64_t NewSize) override;
    void Clear();
    void LoadFromStream(TStream& Stream);
    void LoadFromFile(const std::string& FileName);

  private:
    std::vector<uint8_t> FData;
};

// Read-only view of a resource of the executable. A missing resource raises
// EResNotFound ("Resource name not found"); writing raises EStreamError.
class TResourceStream : public TCustomMemoryStream {
  public:
    TResourceStream(HINSTANCE Instance, const std::string& ResName, const std::string& ResType);
    int32_t Write(const void* Buffer, int32_t Count) override;
};
