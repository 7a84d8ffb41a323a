// The DirectX file API: reads X files (text "txt ", binary "bin ", and their
// MSZIP-compressed forms "tzip" and "bzip"; 32- or 64-bit floats) into a tree
// of data objects whose data is handed out in the packed layout of their
// template.
//
// Packed layout of GetData: members in template order with no padding. WORD,
// SWORD 2 bytes; DWORD, SDWORD 4; CHAR, UCHAR, BYTE 1; FLOAT 4 (a 64-bit file
// float is narrowed); DOUBLE 8; STRING, LPSTR, CSTRING, UNICODE the address
// (native pointer size, unaligned) of a NUL-terminated text that lives as long
// as the data object's tree. Arrays are inline, element after element;
// a member of a template type is flattened into its own members.
//
// What the parser guarantees about the data it hands out: every array has the
// length its count member gives, every face of a mesh holds as many indices
// as its count says, and the vertex indices of Mesh and MeshNormals faces lie
// below their vertex or normal count. An object whose type is the GUID of a
// standard template (the TID_ ones below and the others the API knows) has
// that template's layout, member types and array dimensions alike: a file
// may declare a template with such a GUID and another layout (or one whose
// member templates it redeclares), but GetData then hands out no data for its
// objects (size 0, no members), which keep their type and children. A file
// that breaks any of this, or does not parse, ends its enumeration with a
// failure code other than DXFILEERR_NOMOREOBJECTS after the objects read
// before the fault.
//
// Limits: a body inflates to at most 64 MiB. The objects, references, names,
// strings and template declarations of a file may cost at most 16 MiB plus a
// sixteenth of its (inflated) body in memory, far beyond what real files need; a
// file past that ends with DXFILEERR_BADALLOC, as does any allocation that
// fails inside the API.
//
// Ownership: every object handed out is a new reference the caller releases.
// A data object keeps the whole parsed file alive, so its data, its type GUID
// and its children stay valid after the enumeration and the file object are
// released. Objects may be used from one thread at a time.
#pragma once

#include "platform/win/com.h"

class IDirectXFile;
class IDirectXFileEnumObject;
class IDirectXFileObject;
class IDirectXFileData;
class IDirectXFileDataReference;
class IDirectXFileBinary;

// {9C67C42C-DDAA-433C-BCE6-2A60C476C545}
constexpr IID IID_IDirectXFile = {
    0x9C67C42C, 0xDDAA, 0x433C, {0xBC, 0xE6, 0x2A, 0x60, 0xC4, 0x76, 0xC5, 0x45}};
// {1AB8708F-7149-4DEA-BBD1-E5841B550528}
constexpr IID IID_IDirectXFileEnumObject = {
    0x1AB8708F, 0x7149, 0x4DEA, {0xBB, 0xD1, 0xE5, 0x84, 0x1B, 0x55, 0x05, 0x28}};
// {B79FFB2A-DF8B-44A6-BC16-05D7217CE67F}
constexpr IID IID_IDirectXFileObject = {
    0xB79FFB2A, 0xDF8B, 0x44A6, {0xBC, 0x16, 0x05, 0xD7, 0x21, 0x7C, 0xE6, 0x7F}};
// {B7939193-67B9-42BC-9002-3B062BE4692E}
constexpr IID IID_IDirectXFileData = {
    0xB7939193, 0x67B9, 0x42BC, {0x90, 0x02, 0x3B, 0x06, 0x2B, 0xE4, 0x69, 0x2E}};
// {B497A18A-CE2F-429F-8650-2391ABCE40EC}
constexpr IID IID_IDirectXFileDataReference = {
    0xB497A18A, 0xCE2F, 0x429F, {0x86, 0x50, 0x23, 0x91, 0xAB, 0xCE, 0x40, 0xEC}};
// {8861E09A-76F5-46CE-AE81-798CCBBD6050}
constexpr IID IID_IDirectXFileBinary = {
    0x8861E09A, 0x76F5, 0x46CE, {0xAE, 0x81, 0x79, 0x8C, 0xCB, 0xBD, 0x60, 0x50}};

// Result codes (facility 0x876).
constexpr HRESULT MakeDxFileResult(uint32_t code) {
    return static_cast<HRESULT>(0x88760000u | code);
}
constexpr HRESULT DXFILE_OK = S_OK;
constexpr HRESULT DXFILEERR_BADOBJECT = MakeDxFileResult(850);
constexpr HRESULT DXFILEERR_BADVALUE = MakeDxFileResult(851);
constexpr HRESULT DXFILEERR_BADTYPE = MakeDxFileResult(852);
constexpr HRESULT DXFILEERR_BADALLOC = MakeDxFileResult(854);
constexpr HRESULT DXFILEERR_NOTFOUND = MakeDxFileResult(855);
constexpr HRESULT DXFILEERR_FILENOTFOUND = MakeDxFileResult(857);
constexpr HRESULT DXFILEERR_RESOURCENOTFOUND = MakeDxFileResult(858);
constexpr HRESULT DXFILEERR_BADRESOURCE = MakeDxFileResult(860);
constexpr HRESULT DXFILEERR_BADFILETYPE = MakeDxFileResult(861);
constexpr HRESULT DXFILEERR_BADFILEVERSION = MakeDxFileResult(862);
constexpr HRESULT DXFILEERR_BADFILEFLOATSIZE = MakeDxFileResult(863);
constexpr HRESULT DXFILEERR_BADFILECOMPRESSIONTYPE = MakeDxFileResult(864);
constexpr HRESULT DXFILEERR_BADFILE = MakeDxFileResult(865);
constexpr HRESULT DXFILEERR_PARSEERROR = MakeDxFileResult(866);
constexpr HRESULT DXFILEERR_NOTEMPLATE = MakeDxFileResult(867);
constexpr HRESULT DXFILEERR_BADARRAYSIZE = MakeDxFileResult(868);
constexpr HRESULT DXFILEERR_BADDATAREFERENCE = MakeDxFileResult(869);
constexpr HRESULT DXFILEERR_INTERNALERROR = MakeDxFileResult(870);
constexpr HRESULT DXFILEERR_NOMOREOBJECTS = MakeDxFileResult(871);
static_assert(DXFILEERR_NOMOREOBJECTS == static_cast<HRESULT>(0x88760367u));

// Where CreateEnumObject reads from.
using DXFILELOADOPTIONS = DWORD;
// source: const char* file name (Windows syntax, goes through ResolvePath).
constexpr DXFILELOADOPTIONS DXFILELOAD_FROMFILE = 0x00;
// source: DXFILELOADRESOURCE*.
constexpr DXFILELOADOPTIONS DXFILELOAD_FROMRESOURCE = 0x01;
// source: DXFILELOADMEMORY*; the bytes are read during the call only.
constexpr DXFILELOADOPTIONS DXFILELOAD_FROMMEMORY = 0x02;

struct DXFILELOADRESOURCE {
    HMODULE hModule = nullptr;
    const char* lpName = nullptr;
    // nil means "XFILE".
    const char* lpType = nullptr;
};

struct DXFILELOADMEMORY {
    const void* lpMemory = nullptr;
    DWORD dSize = 0;
};

// GUIDs of the standard templates the API knows without registration.
constexpr GUID TID_D3DRMFrame = {
    0x3D82AB46, 0x62DA, 0x11CF, {0xAB, 0x39, 0x00, 0x20, 0xAF, 0x71, 0xE4, 0x33}};
constexpr GUID TID_D3DRMFrameTransformMatrix = {
    0xF6F23F41, 0x7686, 0x11CF, {0x8F, 0x52, 0x00, 0x40, 0x33, 0x35, 0x94, 0xA3}};
constexpr GUID TID_D3DRMMesh = {
    0x3D82AB44, 0x62DA, 0x11CF, {0xAB, 0x39, 0x00, 0x20, 0xAF, 0x71, 0xE4, 0x33}};
constexpr GUID TID_D3DRMMeshMaterialList = {
    0xF6F23F42, 0x7686, 0x11CF, {0x8F, 0x52, 0x00, 0x40, 0x33, 0x35, 0x94, 0xA3}};
constexpr GUID TID_D3DRMMeshNormals = {
    0xF6F23F43, 0x7686, 0x11CF, {0x8F, 0x52, 0x00, 0x40, 0x33, 0x35, 0x94, 0xA3}};
constexpr GUID TID_D3DRMMeshTextureCoords = {
    0xF6F23F40, 0x7686, 0x11CF, {0x8F, 0x52, 0x00, 0x40, 0x33, 0x35, 0x94, 0xA3}};
constexpr GUID TID_D3DRMMaterial = {
    0x3D82AB4D, 0x62DA, 0x11CF, {0xAB, 0x39, 0x00, 0x20, 0xAF, 0x71, 0xE4, 0x33}};
constexpr GUID TID_D3DRMTextureFilename = {
    0xA42790E1, 0x7810, 0x11CF, {0x8F, 0x52, 0x00, 0x40, 0x33, 0x35, 0x94, 0xA3}};
constexpr GUID TID_D3DRMMeshVertexColors = {
    0x1630B821, 0x7842, 0x11CF, {0x8F, 0x52, 0x00, 0x40, 0x33, 0x35, 0x94, 0xA3}};
constexpr GUID TID_D3DRMAnimationSet = {
    0x3D82AB50, 0x62DA, 0x11CF, {0xAB, 0x39, 0x00, 0x20, 0xAF, 0x71, 0xE4, 0x33}};
constexpr GUID TID_DXFILEHeader = {
    0x3D82AB43, 0x62DA, 0x11CF, {0xAB, 0x39, 0x00, 0x20, 0xAF, 0x71, 0xE4, 0x33}};

class IDirectXFile : public IUnknown {
  public:
    // Parses the whole source. Fails (and *out is nil) only when the source
    // cannot be found or read, or its 16-byte header is not that of an X file;
    // faults in the body come out of GetNextDataObject.
    virtual HRESULT CreateEnumObject(const void* source, DXFILELOADOPTIONS options,
                                     IDirectXFileEnumObject** out) = 0;
    // Adds the template declarations of an X file (with header) or of a bare
    // text block (without one); data objects in it are ignored. A declaration
    // replaces a known template of the same name. An empty block is accepted
    // and changes nothing. A block that does not parse registers nothing and
    // gives DXFILEERR_PARSEERROR. Enumerations opened later see the templates.
    virtual HRESULT RegisterTemplates(const void* data, DWORD size) = 0;
};

class IDirectXFileEnumObject : public IUnknown {
  public:
    // The top-level data objects in file order; after the last one
    // DXFILEERR_NOMOREOBJECTS, or the failure code of the fault that ended
    // the parse (every later call gives the same code).
    virtual HRESULT GetNextDataObject(IDirectXFileData** out) = 0;
    // The first top-level object with that id or that name (exact, case and
    // all); DXFILEERR_NOTFOUND when there is none.
    virtual HRESULT GetDataObjectById(REFGUID id, IDirectXFileData** out) = 0;
    virtual HRESULT GetDataObjectByName(const char* name, IDirectXFileData** out) = 0;
};

// Common to data objects, references and binary objects.
class IDirectXFileObject : public IUnknown {
  public:
    // *size is the buffer's size in bytes, NUL included; it is never written
    // past. On return *size is the size the whole name needs. A nil buffer
    // only asks for the size. A buffer that is too small receives the name cut
    // to fit (NUL-terminated) and the call gives DXFILEERR_BADVALUE. An object
    // without a name has the empty name.
    virtual HRESULT GetName(char* buffer, DWORD* size) = 0;
    // The object's own GUID, all zeros when the file gives none.
    virtual HRESULT GetId(GUID* id) = 0;
};

class IDirectXFileData : public IDirectXFileObject {
  public:
    // member nil: the whole object. Otherwise a top-level member of the
    // template by its exact name (DXFILEERR_NOTFOUND if there is none). The
    // bytes stay owned by the object and valid while any object of its file
    // lives.
    virtual HRESULT GetData(const char* member, DWORD* size, void** data) = 0;
    // The GUID of the object's template, valid as long as the data.
    virtual HRESULT GetType(const GUID** type) = 0;
    // The children in file order: data objects (IDirectXFileData) and
    // references (IDirectXFileDataReference). Ends with DXFILEERR_NOMOREOBJECTS.
    virtual HRESULT GetNextObject(IDirectXFileObject** out) = 0;
};

class IDirectXFileDataReference : public IDirectXFileObject {
  public:
    // The object referred to: the first object of the file, in file order at
    // any depth, with the reference's GUID if it has one, else with its name.
    // DXFILEERR_BADDATAREFERENCE when there is none.
    virtual HRESULT Resolve(IDirectXFileData** out) = 0;
};

// Binary (MIME) data objects. The X files this program reads carry none, so
// the parser never makes one; the interface exists for the children's
// QueryInterface chain.
class IDirectXFileBinary : public IDirectXFileObject {
  public:
    virtual HRESULT GetSize(DWORD* size) = 0;
    virtual HRESULT GetMimeType(const char** mimeType) = 0;
    virtual HRESULT Read(void* data, DWORD size, DWORD* read) = 0;
};

// A new file object knowing the standard templates. *out is nil on failure.
HRESULT DirectXFileCreate(IDirectXFile** out);
