// The class library core: components, lists, string lists and streams.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/vcl/classes.h"

namespace {

// These tests drive the class library through components, lists, string lists and streams. TLogged
// turns component events into lines of a log that the test owns, so the order of destruction,
// notification and loading can be compared as a plain list. VclFileTest gives each file test its
// own directory, while ReadBytes and WriteBytes use binary standard streams, so that files are
// checked byte for byte without the library's own reading or writing. Errors are checked by
// exception type and, in many places, by the exact message.
std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary stream closes at the end of the statement, so the bytes are in the file before the
// caller goes on to read it.
void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> Lines(const TStrings& s) {
    std::vector<std::string> v;
    for (int i = 0; i < s.Count(); ++i) {
        v.push_back(s.Strings(i));
    }
    return v;
}

// A fresh folder per test, removed afterwards.
class VclFileTest : public testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = testing::TempDir() + "vcl_classes_XXXXXX";
        // mkdtemp writes the final name over the X's in place. It therefore needs the string's own
        // buffer, and dir_ is taken from tmpl only afterwards.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    std::string dir_;
};

// Writes what happens to it into a shared log.
class TLogged : public TComponent {
  public:
    // The log is held by reference and written to even by the destructor, so it must outlive the
    // component. The tests declare it first for that reason.
    TLogged(TComponent* AOwner, const std::string& AName, std::vector<std::string>& log)
        : TComponent(AOwner), Log(log) {
        // The base constructor has already told the owner of the insert by now, so the line the
        // owner logged for it came before this name was set.
        Name = AName;
    }
    ~TLogged() override {
        // Runs before the base destructor, so the line shows whether the mark was already set when
        // destruction reached this object, and it precedes any removal notices.
        Log.push_back("free " + Name + ((ComponentState() & csDestroying) ? " destroying" : ""));
    }
    using TComponent::Notification;

    std::vector<std::string>& Log;
    // Not owned. The override of Notification clears it when the component it points to is
    // removed.
    TComponent* Ref = nullptr;
    bool LoadingSeenInLoaded = false;
    std::vector<std::pair<TComponent*, TOperation>> Told;

  protected:
    void Loaded() override {
        // Read before the base method runs, so it records the state on entry to Loaded.
        LoadingSeenInLoaded = (ComponentState() & csLoading) != 0;
        TComponent::Loaded();
        Log.push_back("loaded " + Name);
    }
    void Notification(TComponent* AComponent, TOperation Operation) override {
        TComponent::Notification(AComponent, Operation);
        // On removal AComponent's derived destructor has already run, so only Name, a member of
        // the TComponent base, is read from it.
        Log.push_back(Name + (Operation == TOperation::opInsert ? " +" : " -") + AComponent->Name);
        Told.push_back({AComponent, Operation});
        if (Operation == TOperation::opRemove && AComponent == Ref) {
            Ref = nullptr;
        }
    }
};

}  // namespace

namespace outer::inner {
// Sits two namespaces deep, so that ClassName has to drop the qualifiers to give "TNested".
class TNested : public TPersistent {};
}  // namespace outer::inner

TEST(ObjectTest, ClassNameAndAssignErrors) {
    TStringList list;
    TMemoryStream stream;
    outer::inner::TNested nested;
    EXPECT_EQ(list.ClassName(), "TStringList");
    EXPECT_EQ(stream.ClassName(), "TMemoryStream");
    EXPECT_EQ(nested.ClassName(), "TNested");
    // Asked through a reference to the base, the name is still that of the object's real class.
    TStrings& base = list;
    EXPECT_EQ(base.ClassName(), "TStringList");

    try {
        // The message names the source first and the target second, so the reverse call further
        // down must swap the two names. ADD_FAILURE is reached only if the call returns without
        // raising.
        list.Assign(&nested);
        ADD_FAILURE() << "no exception";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message, "Cannot assign a TNested to a TStringList");
    }
    try {
        nested.Assign(&list);
        ADD_FAILURE() << "no exception";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message, "Cannot assign a TStringList to a TNested");
    }
}

TEST(ComponentTest, OwnerListsItsComponentsInCreationOrder) {
    std::vector<std::string> log;
    auto* owner = new TLogged(nullptr, "Form", log);
    auto* a = new TLogged(owner, "A", log);
    auto* b = new TLogged(owner, "B", log);
    EXPECT_EQ(owner->ComponentCount(), 2);
    EXPECT_EQ(owner->Components(0), a);
    EXPECT_EQ(owner->Components(1), b);
    EXPECT_EQ(a->Owner(), owner);
    EXPECT_EQ(b->ComponentIndex(), 1);
    EXPECT_EQ(owner->ComponentIndex(), -1);
    // The component is named "B", so the lookup ignores case.
    EXPECT_EQ(owner->FindComponent("b"), b);
    EXPECT_EQ(owner->FindComponent("C"), nullptr);
    EXPECT_EQ(owner->FindComponent(""), nullptr);
    // The owner and the components it already owns hear of every insert (the
    // new one is told too, but is still only a TComponent at that point).
    using Told = std::vector<std::pair<TComponent*, TOperation>>;
    EXPECT_EQ(owner->Told, (Told{{a, TOperation::opInsert}, {b, TOperation::opInsert}}));
    // A hears of B but not of itself: its own insert was announced while its override was not yet
    // in place. The same goes for B, whose list stays empty.
    EXPECT_EQ(a->Told, (Told{{b, TOperation::opInsert}}));
    EXPECT_TRUE(b->Told.empty());

    // The valid indexes are 0 and 1, so these are the nearest bad ones on either side.
    for (int bad : {-1, 2}) {
        try {
            owner->Components(bad);
            ADD_FAILURE() << "no exception for " << bad;
        } catch (const EListError& e) {
            EXPECT_EQ(e.Message, "List index out of bounds (" + std::to_string(bad) + ")");
        }
    }
    // Frees A and B as well, so they must not be deleted separately.
    delete owner;
}

TEST(ComponentTest, OwnerDestroysLastCreatedFirst) {
    std::vector<std::string> log;
    auto* owner = new TLogged(nullptr, "Form", log);
    new TLogged(owner, "A", log);
    auto* b = new TLogged(owner, "B", log);
    new TLogged(b, "B1", log);
    new TLogged(owner, "C", log);
    log.clear();
    // Components go in reverse order of creation, and B takes B1 with it before A's turn. The
    // exact comparison also shows that the remaining siblings log no removal notices while their
    // owner goes down.
    FreeAndNil(owner);
    EXPECT_EQ(owner, nullptr);
    // Everything below a destroyed owner is marked destroying first.
    EXPECT_EQ(log, (std::vector<std::string>{"free Form destroying", "free C destroying",
                                             "free B destroying", "free B1 destroying",
                                             "free A destroying"}));

    // A plain delete: the owner's own destructor runs before the mark is set,
    // its components' destructors after.
    owner = new TLogged(nullptr, "Form", log);
    new TLogged(owner, "A", log);
    log.clear();
    delete owner;
    EXPECT_EQ(log, (std::vector<std::string>{"free Form", "free A destroying"}));
}

TEST(ComponentTest, FreedComponentLeavesItsOwnerAndReferencesAreCleared) {
    std::vector<std::string> log;
    TLogged owner(nullptr, "Form", log);
    auto* a = new TLogged(&owner, "A", log);
    auto* b = new TLogged(&owner, "B", log);
    a->Ref = b;
    log.clear();
    // The log order follows from the destructors: TLogged's writes "free B" first, then the base
    // part tells A and after it the owner.
    delete b;
    EXPECT_EQ(owner.ComponentCount(), 1);
    EXPECT_EQ(owner.Components(0), a);
    EXPECT_EQ(a->Ref, nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"free B", "A -B", "Form -B"}));

    // Moving to another owner takes it out of the first one's list.
    TLogged other(nullptr, "Other", log);
    other.InsertComponent(a);
    EXPECT_EQ(owner.ComponentCount(), 0);
    EXPECT_EQ(a->Owner(), &other);
    // Moving A back leaves it in one list only, so one owner alone deletes it when both go out of
    // scope.
    owner.InsertComponent(a);
    EXPECT_EQ(other.ComponentCount(), 0);
    EXPECT_EQ(a->Owner(), &owner);
}

TEST(ComponentTest, EndLoadingCallsLoadedInCreationOrderThenOnTheOwner) {
    std::vector<std::string> log;
    TLogged owner(nullptr, "Form", log);
    auto* a = new TLogged(&owner, "A", log);
    // Marks the owner and what it already owns. B, created later, takes the mark on at creation.
    owner.BeginLoading();
    EXPECT_NE(owner.ComponentState() & csLoading, 0u);
    EXPECT_NE(a->ComponentState() & csLoading, 0u);
    // Made while the form loads, so part of the load.
    auto* b = new TLogged(&owner, "B", log);
    EXPECT_NE(b->ComponentState() & csLoading, 0u);
    log.clear();
    owner.EndLoading();
    EXPECT_EQ(log, (std::vector<std::string>{"loaded A", "loaded B", "loaded Form"}));
    // The mark is still set while Loaded runs and is gone once EndLoading returns, as the loop
    // below checks.
    EXPECT_TRUE(a->LoadingSeenInLoaded);
    for (const TComponent* c : {static_cast<TComponent*>(&owner), static_cast<TComponent*>(a),
                                static_cast<TComponent*>(b)}) {
        EXPECT_EQ(c->ComponentState() & (csLoading | csDesigning), 0u);
    }
}

TEST(ListTest, PointerList) {
    int x = 0;
    int y = 0;
    TList list;
    EXPECT_EQ(list.Add(&x), 0);
    EXPECT_EQ(list.Add(nullptr), 1);
    // The list is now y, x, null. Exchange makes it x, y, null, Pack drops the null, and Remove
    // returns the index 0 where x stood, then -1 once it is gone. SetCount(3) fills up with nulls.
    list.Insert(0, &y);
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.First(), &y);
    EXPECT_EQ(list.IndexOf(&x), 1);
    list.Exchange(0, 1);
    EXPECT_EQ(list.Items(0), &x);
    list.Pack();
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Last(), &y);
    EXPECT_EQ(list.Remove(&x), 0);
    EXPECT_EQ(list.Remove(&x), -1);
    list.SetCount(3);
    EXPECT_EQ(list.Items(2), nullptr);
    try {
        list.Items(3);
        ADD_FAILURE() << "no exception";
    } catch (const EListError& e) {
        EXPECT_EQ(e.Message, "List index out of bounds (3)");
    }
    EXPECT_THROW(list.Delete(-1), EListError);
    EXPECT_THROW(list.Insert(4, nullptr), EListError);
    list.Clear();
    EXPECT_THROW(list.First(), EListError);
}

TEST(StringListTest, IndexErrorsRaise) {
    TStringList list;
    list.Add("a");
    try {
        list.Strings(5);
        ADD_FAILURE() << "no exception";
    } catch (const EStringListError& e) {
        EXPECT_EQ(e.Message, "List index out of bounds (5)");
    }
    EXPECT_THROW(list.Strings(-1), EStringListError);
    EXPECT_THROW(list[1], EStringListError);
    EXPECT_THROW(list.Delete(1), EStringListError);
    EXPECT_THROW(list.Put(1, "x"), EStringListError);
    EXPECT_THROW(list.Objects(1), EStringListError);
    EXPECT_THROW(list.Insert(2, "x"), EStringListError);
    // An index equal to the count is valid for Insert and appends; index 2 on the same one-line
    // list was refused just above.
    list.Insert(1, "b");
    list.Delete(0);
    EXPECT_EQ(Lines(list), (std::vector<std::string>{"b"}));
}

TEST(StringListTest, SortedListKeepsCaseInsensitiveOrderAndDuplicates) {
    TStringList list;
    for (const char* s : {"delta", "Bravo", "alpha", "Charlie"}) {
        list.Add(s);
    }
    // The list is still unsorted, and the lookup ignores case here too.
    EXPECT_EQ(list.IndexOf("CHARLIE"), 3);
    list.SetSorted(true);
    EXPECT_EQ(Lines(list), (std::vector<std::string>{"alpha", "Bravo", "Charlie", "delta"}));
    // In sorted mode Add returns where the line landed. "bravo" equals "Bravo" when case is
    // ignored; it is kept as a duplicate and goes in front.
    EXPECT_EQ(list.Add("bravo"), 1);
    EXPECT_EQ(list.Add("Echo"), 5);
    // Compared in upper case: '_' comes after every letter.
    EXPECT_EQ(list.Add("_"), 6);
    EXPECT_EQ(Lines(list), (std::vector<std::string>{"alpha", "bravo", "Bravo", "Charlie", "delta",
                                                     "Echo", "_"}));
    int index = -1;
    // With two equal lines Find gives the index of the first.
    EXPECT_TRUE(list.Find("BRAVO", index));
    EXPECT_EQ(index, 1);
    // On a miss, index is where the text would be inserted: "c" sorts after both bravos at 1 and 2
    // and before "Charlie" at 3.
    EXPECT_FALSE(list.Find("c", index));
    EXPECT_EQ(index, 3);
    EXPECT_EQ(list.IndexOf("DELTA"), 4);
    EXPECT_EQ(list.IndexOf("foxtrot"), -1);
    // A sorted list chooses positions itself, so Insert at a given index raises.
    EXPECT_THROW(list.Insert(0, "x"), EStringListError);

    // Leaving sorted mode lets Insert put things anywhere.
    list.SetSorted(false);
    list.Insert(0, "zulu");
    EXPECT_EQ(list[0], "zulu");
}

TEST(StringListTest, AssignCopiesStringsAndObjectsAndOnChangeFiresOncePerChange) {
    TStringList source;
    TStringList target;
    TMemoryStream tag;
    source.AddObject("one", &tag);
    source.Add("two");
    int changes = 0;
    target.OnChange = [&](TObject* sender) {
        EXPECT_EQ(sender, &target);
        ++changes;
    };
    target.Add("old");
    EXPECT_EQ(changes, 1);
    // Replacing one line with two counts as a single change. The object pointer is copied along,
    // so both lists then refer to the same tag.
    target.Assign(&source);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(Lines(target), Lines(source));
    EXPECT_EQ(target.Objects(0), &tag);
    target.SetText("a\r\nb\r\nc");
    EXPECT_EQ(changes, 3);
    target.Delete(0);
    target.Clear();
    EXPECT_EQ(changes, 5);
    target.Clear();  // nothing to clear: no change
    EXPECT_EQ(changes, 5);
}

TEST(StringListTest, TextSplitsAtAnyLineBreak) {
    // CR LF is one break, but LF CR is two, hence the empty line in "a\n\rb". A break at the very
    // end closes the last line and does not start another.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"a\n\nb\n", {"a", "", "b"}},
        {"a\r\n\r\n", {"a", ""}},
        {"\r\n", {""}},
        {"a\n\rb", {"a", "", "b"}},
    };
    TStringList list;
    for (const auto& [text, lines] : cases) {
        list.SetText(text);
        EXPECT_EQ(Lines(list), lines) << testing::PrintToString(text);
    }
    list.SetText("x\ny");
    // Text() writes CR LF after every line, the last included, so it need not equal the text that
    // was set.
    EXPECT_EQ(list.Text(), "x\r\ny\r\n");
}

TEST_F(VclFileTest, StringListFiles) {
    TStringList list;
    list.Add("Zeile 1");
    list.Add("");
    list.Add("Zeile 3");
    list.SaveToFile(Path("out.txt"));
    EXPECT_EQ(ReadBytes(Path("out.txt")), "Zeile 1\r\n\r\nZeile 3\r\n");

    // Saving again truncates; reading back gives the same lines.
    list.Delete(2);
    list.SaveToFile(Path("out.txt"));
    EXPECT_EQ(ReadBytes(Path("out.txt")), "Zeile 1\r\n\r\n");

    TStringList read;
    WriteBytes(Path("lf.txt"), "eins\nzwei\n");
    read.LoadFromFile(Path("lf.txt"));
    EXPECT_EQ(Lines(read), (std::vector<std::string>{"eins", "zwei"}));
    WriteBytes(Path("crlf.txt"), "drei\r\nvier\r\nfuenf");
    // The file was written as crlf.txt, so opening it must ignore case even where the file system
    // does not. Its last line counts although no break follows it.
    read.LoadFromFile(Path("CRLF.TXT"));
    EXPECT_EQ(Lines(read), (std::vector<std::string>{"drei", "vier", "fuenf"}));
    WriteBytes(Path("empty.txt"), "");
    // Loading replaces the earlier content, so the three lines from before are gone.
    read.LoadFromFile(Path("empty.txt"));
    EXPECT_EQ(read.Count(), 0);

    EXPECT_THROW(read.LoadFromFile(Path("missing.txt")), EFOpenError);
}

TEST(MemoryStreamTest, ReadWriteSeekAndShortReads) {
    TMemoryStream s;
    s.WriteBuffer("abcdef", 6);
    EXPECT_EQ(s.Size(), 6);
    EXPECT_EQ(s.Position(), 6);
    s.SetPosition(2);
    char buf[8] = {};
    s.ReadBuffer(buf, 3);
    EXPECT_EQ(std::string(buf, 3), "cde");
    // Read returns how much it got, while ReadBuffer raises when it cannot fill the whole request.
    EXPECT_EQ(s.Read(buf, 8), 1);  // only "f" is left
    try {
        s.ReadBuffer(buf, 1);
        ADD_FAILURE() << "no exception";
    } catch (const EReadError& e) {
        EXPECT_EQ(e.Message, "Stream read error");
    }
    // A short read still moves the position over what it got.
    s.SetPosition(4);
    // From position 4 only two of the three bytes exist.
    EXPECT_THROW(s.ReadBuffer(buf, 3), EReadError);
    EXPECT_EQ(s.Position(), 6);

    // Writing past the end fills the gap with zeros.
    s.Seek(2, soFromEnd);
    // The size is 6 and the position 8, so bytes 6 and 7 become zeros and the size 9. The
    // comparison passes explicit lengths because the zeros would end a C string.
    s.WriteBuffer("!", 1);
    EXPECT_EQ(s.Size(), 9);
    EXPECT_EQ(std::string(static_cast<const char*>(s.Memory()), 9), std::string("abcdef\0\0!", 9));
    // A target before the start is reported as -1 and does not raise.
    EXPECT_EQ(s.Seek(-1, soFromBeginning), -1);
    s.SetSize(3);
    // Shrinking the stream pulls a position past the new end back to it.
    EXPECT_EQ(s.Position(), 3);
    s.Clear();
    EXPECT_EQ(s.Size(), 0);
    EXPECT_EQ(s.Position(), 0);
}

namespace {

// A fixed block that must not grow.
class TFixedStream : public TCustomMemoryStream {
  public:
    // The stream works directly on the caller's block, as the test sees its writes in the array,
    // so the block must outlive the stream.
    TFixedStream(void* p, int64_t n) { SetPointer(p, n); }
};

}  // namespace

TEST(MemoryStreamTest, FixedBlockRefusesToGrow) {
    char block[4] = {'w', 'x', 'y', 'z'};
    TFixedStream s(block, 4);
    s.SetPosition(2);
    s.WriteBuffer("YZ", 2);
    EXPECT_EQ(std::string(block, 4), "wxYZ");
    s.SetPosition(3);
    try {
        // One byte is left at position 3 and two are asked for.
        s.WriteBuffer("12", 2);
        ADD_FAILURE() << "no exception";
    } catch (const EWriteError& e) {
        EXPECT_EQ(e.Message, "Stream write error");
    }
}

TEST_F(VclFileTest, FileStreamRoundTrip) {
    const std::string name = Path("data.bin");
    {
        // The inner scopes close each stream before the file is opened again or read back.
        TFileStream out(name, fmCreate);
        out.WriteBuffer("0123456789", 10);
        EXPECT_EQ(out.Size(), 10);
        EXPECT_EQ(out.FileName(), name);
    }
    {
        TFileStream in(name, fmOpenRead | fmShareDenyWrite);
        EXPECT_EQ(in.Size(), 10);
        char buf[16] = {};
        in.SetPosition(3);
        in.ReadBuffer(buf, 4);
        EXPECT_EQ(std::string(buf, 4), "3456");
        // Two before the end of ten bytes is position 8, which leaves two bytes for the three
        // requested next.
        EXPECT_EQ(in.Seek(-2, soFromEnd), 8);
        EXPECT_THROW(in.ReadBuffer(buf, 3), EReadError);
        // Opened for reading only: writing fails.
        EXPECT_THROW(in.WriteBuffer("x", 1), EWriteError);
    }
    {
        TFileStream rw(Path("DATA.BIN"), fmOpenReadWrite);
        rw.SetPosition(8);
        rw.WriteBuffer("AB", 2);
        // Cuts off the "AB" just written at 8 and 9 and moves the position from 10 to 4, so the
        // file keeps "0123".
        rw.SetSize(4);
        EXPECT_EQ(rw.Position(), 4);
    }
    EXPECT_EQ(ReadBytes(name), "0123");
    {
        TFileStream again(name, fmCreate);  // truncates
    }
    EXPECT_EQ(ReadBytes(name), "");
}

TEST_F(VclFileTest, FileStreamOpenFailuresRaise) {
    const std::string missing = Path("missing.bin");
    try {
        TFileStream s(missing, fmOpenRead);
        ADD_FAILURE() << "no exception";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message, "Cannot open file \"" + missing + "\". " + std::strerror(ENOENT));
    }
    // POSIX lets a directory be opened for reading, so the class itself has to turn it down.
    EXPECT_THROW(TFileStream(dir_, fmOpenRead), EFOpenError);
    // The parent directory does not exist. Failing to create has an exception type of its own.
    EXPECT_THROW(TFileStream(Path("no/such/dir.bin"), fmCreate), EFCreateError);

    TMemoryStream m;
    EXPECT_THROW(m.LoadFromFile(missing), EFOpenError);
}

TEST_F(VclFileTest, CopyFromAndMemoryStreamFiles) {
    TMemoryStream source;
    source.WriteBuffer("hello world", 11);
    // Count 0 copies the whole source from its start, wherever it stands.
    TMemoryStream whole;
    // The write left source at position 11, its end, yet all 11 bytes arrive.
    EXPECT_EQ(whole.CopyFrom(source, 0), 11);
    EXPECT_EQ(std::string(static_cast<const char*>(whole.Memory()), 11), "hello world");

    source.SetPosition(6);
    TMemoryStream part;
    EXPECT_EQ(part.CopyFrom(source, 5), 5);
    EXPECT_EQ(std::string(static_cast<const char*>(part.Memory()), 5), "world");
    source.SetPosition(8);
    // From position 8 only three of the five bytes are left, so the copy raises instead of
    // returning a smaller count.
    EXPECT_THROW(part.CopyFrom(source, 5), EReadError);

    // Larger than one copy chunk, through a file and back.
    std::string big(200000, '\0');
    for (size_t i = 0; i < big.size(); ++i) {
        // Since 7 is odd, every 256 bytes in a row hold each byte value once, zeros and line
        // breaks included, so text handling on the way would show.
        big[i] = static_cast<char>(i * 7);
    }
    TMemoryStream m;
    m.WriteBuffer(big.data(), static_cast<int32_t>(big.size()));
    m.SaveToFile(Path("big.bin"));
    EXPECT_EQ(ReadBytes(Path("big.bin")), big);
    TMemoryStream back;
    back.LoadFromFile(Path("big.bin"));
    EXPECT_EQ(back.Position(), 0);
    // An ASSERT, because memcmp below reads big.size() bytes from the stream's memory.
    ASSERT_EQ(back.Size(), static_cast<int64_t>(big.size()));
    EXPECT_EQ(std::memcmp(back.Memory(), big.data(), big.size()), 0);
    {
        TFileStream f(Path("big.bin"), fmOpenRead);
        TMemoryStream viaCopy;
        viaCopy.CopyFrom(f, 0);
        EXPECT_EQ(viaCopy.Size(), static_cast<int64_t>(big.size()));
    }
}

TEST(ResourceStreamTest, MissingResourceRaises) {
    try {
        // The message names the resource only, not the type it was looked up under.
        TResourceStream s(nullptr, "NO_SUCH_RESOURCE", "IMAGE");
        ADD_FAILURE() << "no exception";
    } catch (const EResNotFound& e) {
        EXPECT_EQ(e.Message, "Resource NO_SUCH_RESOURCE not found");
    }
}
