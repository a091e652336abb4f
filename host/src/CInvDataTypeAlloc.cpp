/*
 * Turns the type texts and JSON values of a native call into memory for the library, and turns
 * what the library left there back into JSON. SetParams and SetReturnValue parse the types and
 * build the blocks; after the call, ProccessReturnValue and ProccessParams read them, the latter
 * by the parameter list that SetParams kept. Cell blocks hold a pointer and Data blocks hold
 * contents, and pointers are followed only through cells. The blocks are indexed by start address,
 * which bounds reads inside them, and stay registered until ClearFreeRegister.
 */
#include "jvo/host/CInvDataTypeAlloc.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "jvo/HugePages.h"
#include "jvo/host/FunctionCaller.h"
#include "jvo/host/HostException.h"
#include "jvo/host/JsonMessage.h"
#include "jvo/host/LibraryManager.h"
#include "jvo/host/TUtil.h"

namespace JVOFERROWHOST_NAMESPACE {

namespace {

const size_t kPointerSize = 8;
// The largest block one parameter may take: a length from the caller cannot make the host
// reserve memory without bound.
const uint64_t kMaxBlock = 1ull << 30;

static_assert(sizeof(void*) == kPointerSize, "8-byte pointers");
static_assert(sizeof(wchar_t) == 4, "32-bit wide characters");

// Null, an empty array and an empty object count as no value; 0, false and "" are values.
bool Present(const Json::Value& v) {
  return !v.isNull() && !((v.isArray() || v.isObject()) && v.empty());
}

// A decimal number made of digits only.
bool ParseDecimal(const std::string& text, uint64_t& out) {
  // Nineteen digits are at most 9999999999999999999, which is below 2^64, so the sum cannot
  // overflow.
  if (text.empty() || text.size() > 19) return false;
  out = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

void ReplaceFirst(std::string& text, const std::string& what, const std::string& with) {
  size_t pos = text.find(what);
  if (pos != std::string::npos) text.replace(pos, what.size(), with);
}

// Element i of the call's values, null when there is none; not copied.
const Json::Value& ParamValueAt(const Json::Value& values, size_t i) {
  // Static, because the function returns a reference that must outlive it.
  static const Json::Value null;
  return values.isArray() && i < values.size() ? values[static_cast<Json::ArrayIndex>(i)] : null;
}

// The bytes of a string value where jsoncpp keeps them.
struct JsonText {
  const char* begin = nullptr;
  const char* end = nullptr;
  size_t size() const { return static_cast<size_t>(end - begin); }
};
// The pointers lead into the value itself, so they hold only while it lives unchanged. A value
// that is not a string leaves both null, which gives size 0.
JsonText JsonTextOf(const Json::Value& v) {
  JsonText text;
  v.getString(&text.begin, &text.end);
  return text;
}

std::wstring AllocWide(const std::string& text) { return TUtil::MultiByte2WideChar(text, "UTF-8"); }

// An address from its hexadecimal text, with or without "0x"; HOST_BAD_ADDRESS when it has none.
void* ReadAddress(const Json::Value& v) {
  const char* message = "CopyAtomicType(): Unable to retype string to address in memory";
  if (v.isArray() || v.isObject()) HostException::Throw(HOST_BAD_ADDRESS, message);
  std::string text = v.asString();
  // A bare "0x" keeps its prefix and is then refused for the "x".
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.erase(0, 2);
  // Sixteen hexadecimal digits fill 64 bits, so the conversion cannot overflow. Signs and spaces,
  // which strtoull would accept, are refused here.
  if (text.empty() || text.size() > 16 ||
      text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    HostException::Throw(HOST_BAD_ADDRESS, message);
  return reinterpret_cast<void*>(static_cast<uintptr_t>(std::strtoull(text.c_str(), nullptr, 16)));
}

}  // namespace

// The table gives each base type its element size in bytes and its letter in the call's signature.
// The row "*" supplies the letter for pointers and arrays, whatever their base type.
CInvDataTypeAlloc::CInvDataTypeAlloc(LibraryManager& manager, const std::string& library)
    : m_manager(manager), m_library(library), m_log(L"CInvDataTypeAlloc") {
  // ConstructMap
  m_types = {
      {"char", {1, "c"}},      {"wchar_t", {4, "4"}}, {"short", {2, "s"}},
      {"int", {4, "i"}},       {"long", {8, "l"}},    {"long long", {8, "e"}},
      {"float", {4, "f"}},     {"double", {8, "d"}},  {"void", {0, ""}},
      {"*", {kPointerSize, "p"}}, {"address", {8, "p"}}, {"2", {2, "2"}},
      {"4", {4, "4"}},         {"8", {8, "8"}},
  };
}

CInvDataTypeAlloc::~CInvDataTypeAlloc() { ClearFreeRegister(); }

void CInvDataTypeAlloc::ClearFreeRegister() {
  // A block that a reply still borrows goes when the reply goes.
  for (const Block& block : m_blocks)
    m_log.InfoFormat(L"freeing memory: %ls", block.description.c_str());
  // List and index are emptied together, since the index holds positions in the list.
  m_blocks.clear();
  m_blockAt.clear();
}

// Makes PutAddress accept this address without asking the manager.
void CInvDataTypeAlloc::AllowAddress(const void* address) {
  m_allowed.insert(reinterpret_cast<uintptr_t>(address));
}

std::vector<CInvDataTypeAlloc::InputDataTypeStruct> CInvDataTypeAlloc::GetParamTypes() const {
  std::vector<InputDataTypeStruct> types;
  for (const ParamInfo& param : m_params) types.push_back(param.type);
  return types;
}

// The bytes from the address to the end of its Data block: 4 bytes into a block of 16 leaves 12.
// Null, cells and memory outside the host's blocks give 0, so a caller comparing lengths with the
// result refuses them.
size_t CInvDataTypeAlloc::HostBlockRoom(const void* address) const {
  const Block* block = address ? BlockOf(address) : nullptr;
  return block && block->kind == BlockKind::Data ? Readable(address) : 0;
}

void CInvDataTypeAlloc::PutAddress(void* destination, const Json::Value& v) {
  void* address = ReadAddress(v);
  const uintptr_t value = reinterpret_cast<uintptr_t>(address);
  // A number from a page is no address: only what the library itself gave the host, and has
  // not been released since, goes back to it.
  if (value && !m_allowed.count(value) && !m_manager.IsLibraryValue(m_library, value)) {
    char text[24];
    std::snprintf(text, sizeof(text), "0x%" PRIxPTR, value);
    HostException::Throw(HOST_BAD_ADDRESS, std::string("CopyAtomicType(): the address ") + text +
                                               " was not given by the library '" + EchoText(m_library) +
                                               "' in this session, or it was released");
  }
  // Written only after the check above, so a refused address never reaches the library. Zero needs
  // no permission and is not noted as passed.
  std::memcpy(destination, &address, kPointerSize);
  if (value) m_passed.push_back(value);
}

// Keeps the first 8 bytes of each block as they are before the call, for NoteLibraryValue to see
// which cells the library changed. It has to run once the values are in place and before the
// function does. A block shorter than 8 bytes leaves the remaining bytes 0.
void CInvDataTypeAlloc::Snapshot() {
  for (Block& block : m_blocks) {
    block.initial = 0;
    std::memcpy(&block.initial, block.address, std::min(block.size, sizeof(block.initial)));
  }
}

void CInvDataTypeAlloc::NoteLibraryValue(const void* at) {
  uintptr_t value = 0;
  ReadBounded(at, &value, sizeof(value));
  // SIZE_MAX marks memory outside the host's blocks. A null, or a pointer to one of the host's own
  // blocks, is not something the library gave.
  if (!value || Readable(reinterpret_cast<const void*>(value)) != SIZE_MAX) return;
  // Only a pointer cell's word that the library changed is its value: data the call handed over,
  // and the library's own memory, may hold what it copied or counted from the page's bytes.
  const Block* block = BlockOf(at);
  // The word must be the start of a cell. If the cell held 0 before the call and holds 0x5000 now,
  // 0x5000 is recorded; a cell still holding its earlier word records nothing.
  if (!block || block->kind != BlockKind::Cell || at != block->address ||
      value == static_cast<uintptr_t>(block->initial))
    return;
  m_manager.AddLibraryValue(m_library, value);
}

void* CInvDataTypeAlloc::AllocMemory(uint64_t count, size_t size, const std::wstring& description,
                                     BlockKind kind) {
  // An array of length 0 gets no block, so its cell will hold null; the copying methods accept
  // that.
  if (size < 1 || count == 0) return nullptr;
  // Dividing avoids a product that could overflow. With 4-byte elements the limit is 2^28, or
  // 268435456, of them.
  if (count > kMaxBlock / size) HostException::Throw(HOST_OUT_OF_MEMORY, "AllocMemory(): Unable to allocate memory");
  // The zero fill is relied on later: short texts end inside their block, missing array elements
  // read as 0, and unset cells are null.
  void* block = std::calloc(static_cast<size_t>(count), size);
  if (!block) HostException::Throw(HOST_OUT_OF_MEMORY, "AllocMemory(): Unable to allocate memory");
  // Shared ownership lets a reply keep the block after the register has been cleared.
  std::shared_ptr<void> memory(block, std::free);
  jvo::AdviseHugePages(block, static_cast<size_t>(count) * size);
  m_blocks.push_back(Block{kind, memory, block, static_cast<size_t>(count) * size, description, 0});
  // A position stays right while the list grows, and the sorted start addresses let BlockOf find
  // the block around an inner address.
  m_blockAt[reinterpret_cast<uintptr_t>(block)] = m_blocks.size() - 1;
  return block;
}

// Strips one feature after another from the text until only the base type is left. "const unsigned
// char[#3]" becomes base "char", const, unsigned, an array whose length is in parameter 3;
// "char**" becomes base "char" with depth 2.
void CInvDataTypeAlloc::ParseInputType(const std::string& text, InputDataTypeStruct& out) const {
  out = InputDataTypeStruct();
  out.typeString = text;
  std::string rest = text;
  // IsPointerType
  while (!rest.empty() && rest.back() == '*') {
    rest.pop_back();
    ++out.pointerDepth;
  }
  // IsConstType
  if (rest.find("const ") != std::string::npos) {
    out.isConst = true;
    ReplaceFirst(rest, "const ", "");
  }
  // IsUnsignedType: the first of these that occurs; "signed" counts as well.
  for (const char* word : {"unsigned ", "signed ", "unsigned", "signed"}) {
    if (rest.find(word) != std::string::npos) {
      out.isUnsigned = true;
      ReplaceFirst(rest, word, "");
      break;
    }
  }
  // IsArray: the first [...] part; what follows it is dropped.
  size_t open = rest.find('[');
  size_t close = open == std::string::npos ? open : rest.find(']', open + 1);
  // Without a closing bracket the text is no array; the "[" stays in it and the type lookup fails.
  if (close != std::string::npos) {
    out.isArray = true;
    const std::string inside = rest.substr(open + 1, close - open - 1);
    rest.erase(open);
    uint64_t number = 0;
    // Empty brackets leave both the length and the length parameter 0; SetParams or ProccessParams
    // then works the length out.
    if (inside.empty()) {
    } else if (inside[0] == '#') {
      if (!ParseDecimal(inside.substr(1), number) || number > 0x7fffffff)
        HostException::Throw(HOST_BAD_PARAM_TYPE, "IsArray(): Error when regex_search.");
      // Parameters are counted from 1, so 0 can stand for no length parameter. The bound above
      // keeps the number inside an int.
      out.lengthParam = static_cast<int>(number);
    } else {
      if (!ParseDecimal(inside, number))
        HostException::Throw(HOST_BAD_PARAM_TYPE, "IsArray(): Error when regex_search.");
      out.arrayLength = number;
    }
  }
  // A lone "unsigned" has been stripped to nothing by now and means int.
  if (rest.empty() || rest == " ") rest = "int";
  // This also turns "long long int" into "long long".
  ReplaceFirst(rest, "long int", "long");
  auto row = m_types.find(rest);
  if (row == m_types.end()) HostException::Throw(HOST_UNKNOWN_BASE_TYPE, "Unknown type: " + EchoText(rest));
  out.baseType = rest;
  out.elementSize = row->second.size;
  out.code = (out.pointerDepth > 0 || out.isArray) ? m_types.at("*").code : row->second.code;
}

// A specification is one word, which is both type and kind, or a parameter number behind a leading
// character, a type and a kind. In "#1 unsigned int int" the parameter is 1, the type "unsigned
// int" and the kind "int"; with two words the second serves as type and kind.
void CInvDataTypeAlloc::ParseOutputType(const std::string& text, OutputDataTypeStruct& out) const {
  out = OutputDataTypeStruct();
  out.spec = text;
  try {
    std::vector<std::string> words;
    TUtil::SplitString(text, ' ', words);
    // The thrown number carries no meaning: the handler below turns it, like any failure of
    // ParseInputType, into HOST_BAD_OUTPUT_TYPE with the whole text.
    if (words.empty()) throw 0;
    std::string typeString;
    if (words.size() == 1) {
      typeString = out.kind = words[0];
    } else {
      uint64_t number = 0;
      if (words[0].size() < 2 || !ParseDecimal(words[0].substr(1), number) || number == 0 ||
          number > 0x7fffffff)
        throw 0;
      out.param = static_cast<int>(number);
      out.kind = words.back();
      typeString = words[1];
      // SplitString cut a type of several words apart, so the words before the kind are joined
      // again.
      for (size_t i = 2; i + 1 < words.size(); ++i) typeString += " " + words[i];
    }
    ParseInputType(typeString, out.type);
  } catch (...) {
    HostException::Throw(HOST_BAD_OUTPUT_TYPE,
                         "ParseOutputType(): error when parsing output data type " + EchoText(text));
  }
}

uint64_t CInvDataTypeAlloc::DetermineArrayLen(const InputDataTypeStruct& type,
                                              const Json::Value& values, size_t index) const {
  if (type.lengthParam > 0) {
    try {
      const size_t k = static_cast<size_t>(type.lengthParam) - 1;
      // A length parameter without a value counts as length 0, which later gives a null array.
      if (!values.isArray() || k >= values.size()) return 0;
      // jsoncpp throws for a negative number or a value that is not numeric; the handler reports
      // it as a bad array length.
      return values[static_cast<Json::ArrayIndex>(k)].asUInt64();
    } catch (const std::exception&) {
      HostException::Throw(HOST_BAD_ARRAY_LENGTH, "Unable to get array length from the input parametr.");
    }
  }
  // A text without a stated length takes its own size and a zero: "abc" gives 4. For wchar_t the
  // UTF-8 bytes are counted, which are never fewer than the characters they encode.
  if (type.baseType == "char" || type.baseType == "wchar_t") {
    const Json::Value& own = ParamValueAt(values, index);
    if (own.isString()) return JsonTextOf(own).size() + 1;
    return own.asString().size() + 1;
  }
  HostException::Throw(HOST_BAD_ARRAY_LENGTH, "Array length not indicated.");
}

void CInvDataTypeAlloc::CopyAtomicType(const InputDataTypeStruct& type, void* destination,
                                       const Json::Value& v) {
  if (!destination) return;
  const std::string& base = type.baseType;
  const bool u = type.isUnsigned;
  // Copies exactly as many bytes as the value's type has, so the cast at each use below decides
  // how much of the destination is written.
  auto put = [destination](auto value) { std::memcpy(destination, &value, sizeof(value)); };
  if (base == "double") {
    put(v.asDouble());
  } else if (base == "float") {
    put(v.asFloat());
  } else if (base == "char") {
    if (u) {
      // Only the low 8 bits are kept: 300 is stored as 44.
      put(static_cast<uint8_t>(v.asUInt()));
    } else {
      if (!v.isString()) Json::throwLogicError("a char value must be a string");
      const JsonText text = JsonTextOf(v);
      // Only the first byte of the string is used; an empty string stores 0.
      put(static_cast<char>(text.size() ? *text.begin : 0));
    }
  } else if (base == "wchar_t") {
    if (!u) put(static_cast<int32_t>(v.asInt64()));
  } else if (base == "short") {
    if (u)
      put(static_cast<uint16_t>(v.asUInt()));
    else
      put(static_cast<int16_t>(v.asInt()));
  } else if (base == "int") {
    if (u)
      put(static_cast<uint32_t>(v.asUInt()));
    else
      put(static_cast<int32_t>(v.asInt()));
  } else if (base == "long" || base == "long long") {
    if (u)
      put(static_cast<uint64_t>(v.asUInt64()));
    else
      put(static_cast<int64_t>(v.asInt64()));
  } else if (base == "void") {
    // Writes a full pointer, so the destination must be a cell; AllocInputType passes one for the
    // void pointers it handles.
    PutAddress(destination, v);
  }
  // "address", "2", "4" and "8" take no value.
}

void CInvDataTypeAlloc::CopyArray(const InputDataTypeStruct& type, void* block,
                                  const Json::Value& v) {
  // An array of length 0 has no block to fill.
  if (!block) return;
  const uint64_t n = type.arrayLength;
  if (type.baseType == "char") {
    if (!v.isString())
      HostException::Throw(HOST_STRING_VALUE_EXPECTED,
                           "AllocInputType(): Wanted to copy string, but Json val is not a string");
    // The block is zero-filled: a text shorter than it ends with a zero there.
    const JsonText text = JsonTextOf(v);
    // A text as long as the block or longer fills it without a closing zero: "abcd" in char[4] is
    // four letters and nothing else.
    std::memcpy(block, text.begin, static_cast<size_t>(std::min<uint64_t>(text.size(), n)));
  } else if (type.baseType == "wchar_t") {
    if (!v.isString())
      HostException::Throw(HOST_STRING_VALUE_EXPECTED,
                           "AllocInputType(): Wanted to copy string, but Json val is not a string");
    const std::wstring text = TUtil::MultiByte2WideChar(v.asString(), "UTF-8");
    // The count is in wide characters and includes the closing zero where it fits, then is turned
    // into bytes.
    std::memcpy(block, text.c_str(),
                static_cast<size_t>(std::min<uint64_t>(text.size() + 1, n)) * sizeof(wchar_t));
  } else {
    if (!v.isArray())
      HostException::Throw(HOST_ARRAY_VALUE_EXPECTED,
                           "AllocInputType(): Wanted to copy array, but Json val is not an array");
    // Surplus values are dropped and missing ones stay 0: [1, 2] for int[4] gives 1, 2, 0, 0.
    const uint64_t count = std::min<uint64_t>(n, v.size());
    for (uint64_t j = 0; j < count; ++j)
      CopyAtomicType(type, static_cast<char*>(block) + j * type.elementSize,
                     v[static_cast<Json::ArrayIndex>(j)]);
  }
}

// Returns the place where the argument's value lies, as the parameter array needs it. For a
// pointer or an array that place is a cell holding the pointer, and hasCell is true; for a plain
// value it is the element itself. ProccessParams and Reallocate rely on hasCell to know whether
// there is a pointer to follow or replace.
void* CInvDataTypeAlloc::AllocInputType(const InputDataTypeStruct& type, bool copy,
                                        const Json::Value& v, bool* hasCell) {
  const bool present = copy && Present(v);
  const bool isVoid = type.baseType == "void";
  *hasCell = true;
  if (type.isArray) {
    void* cell = AllocMemory(1, kPointerSize, L"pointer to array", BlockKind::Cell);
    void* block = AllocMemory(type.arrayLength, type.elementSize,
                              L"array of " + std::to_wstring(type.arrayLength) + L" '" +
                                  AllocWide(type.baseType) + L"'",
                              BlockKind::Data);
    // The function receives the content of the cell, which is the array's address, or null for
    // length 0.
    std::memcpy(cell, &block, kPointerSize);
    if (present) CopyArray(type, block, v);
    return cell;
  }
  if (type.pointerDepth == 1) {
    void* cell = AllocMemory(1, kPointerSize, L"pointer", BlockKind::Cell);
    // void has no size to allocate, so the address from the call goes straight into the cell.
    if (isVoid) {
      if (present) CopyAtomicType(type, cell, v);
      return cell;
    }
    void* element = AllocMemory(1, type.elementSize, L"pointer", BlockKind::Data);
    std::memcpy(cell, &element, kPointerSize);
    if (present) CopyAtomicType(type, element, v);
    return cell;
  }
  if (type.pointerDepth >= 2) {
    std::vector<void*> cells;
    for (int i = 0; i < type.pointerDepth; ++i)
      cells.push_back(AllocMemory(1, kPointerSize, L"pointer", BlockKind::Cell));
    // Each cell points to the next and the last stays null for the library to fill. "char**" makes
    // two cells: the function is given the address of the second and can store its own pointer
    // there.
    for (size_t i = 0; i + 1 < cells.size(); ++i) std::memcpy(cells[i], &cells[i + 1], kPointerSize);
    // At this depth only an address for a void type is taken from the call; other values are not
    // copied.
    if (present && isVoid) CopyAtomicType(type, cells.back(), v);
    return cells.front();
  }
  *hasCell = false;
  if (isVoid) HostException::Throw(HOST_BAD_PARAM_TYPE, "AllocInputType(): a parameter cannot be of type void");
  void* element = AllocMemory(1, type.elementSize, L"pointer");
  // SetReturnValue passes false, as a result has no value before the call; a plain parameter must
  // have one.
  if (copy) {
    if (!Present(v)) HostException::Throw(HOST_PARAM_VALUE_EMPTY, "AllocInputType(): Input variable empty");
    CopyAtomicType(type, element, v);
  }
  return element;
}

void CInvDataTypeAlloc::CheckParamCount(size_t count) {
  if (count > kMaxParams)
    HostException::Throw(HOST_BAD_PARAM_TYPE, "SetParams(): the call declares " + std::to_string(count) +
                                                  " parameters, more than the " + std::to_string(kMaxParams) +
                                                  " a function may take");
}

std::string CInvDataTypeAlloc::SetParams(const std::vector<std::string>& types,
                                         const Json::Value& values, void*** parameters) {
  *parameters = nullptr;
  // The list has to describe this call alone, because the methods that run after it index it by
  // parameter number.
  m_params.clear();
  std::string codes;
  if (types.empty()) return codes;
  CheckParamCount(types.size());
  void** array = static_cast<void**>(
      AllocMemory(types.size(), kPointerSize,
                  L"array of " + std::to_wstring(types.size()) + L" pointers to parameters."));
  for (size_t i = 0; i < types.size(); ++i) {
    ParamInfo info;
    ParseInputType(types[i], info.type);
    // The length is settled before allocation, since AllocInputType and CopyArray both go by
    // arrayLength. An explicit length in the type is left alone.
    if (info.type.isArray && info.type.arrayLength == 0)
      info.type.arrayLength = DetermineArrayLen(info.type, values, i);
    array[i] = AllocInputType(info.type, true, ParamValueAt(values, i), &info.hasCell);
    codes += info.type.code;
    m_params.push_back(info);
  }
  *parameters = array;
  // Taken last, when the cells hold what the function will find in them.
  Snapshot();
  m_log.DebugFormat(L"SetParams: function cinv signature: %ls", AllocWide(codes).c_str());
  return codes;
}

std::string CInvDataTypeAlloc::SetReturnValue(const std::string& type, void** returnValue) {
  InputDataTypeStruct parsed;
  ParseInputType(type, parsed);
  *returnValue = nullptr;
  // A function returning void has no storage for a result and an empty code.
  if (parsed.baseType == "void" && parsed.pointerDepth == 0 && !parsed.isArray) return "";
  if (parsed.baseType == "address" && parsed.pointerDepth == 0 && !parsed.isArray) {
    // A returned address is a word the library writes into a cell of the host's, as an out
    // parameter's is.
    *returnValue = AllocMemory(1, kPointerSize, L"return address", BlockKind::Cell);
    return parsed.code;
  }
  bool hasCell = false;
  *returnValue = AllocInputType(parsed, false, Json::Value(), &hasCell);
  return parsed.code;
}

// upper_bound finds the first block starting above the address, so the one before it is the only
// candidate. With a 16-byte block at 0x1000, 0x100f lies in it and 0x1010 does not.
const CInvDataTypeAlloc::Block* CInvDataTypeAlloc::BlockOf(const void* address) const {
  const uintptr_t a = reinterpret_cast<uintptr_t>(address);
  auto it = m_blockAt.upper_bound(a);
  if (it == m_blockAt.begin()) return nullptr;
  const Block& block = m_blocks[(--it)->second];
  return a - it->first < block.size ? &block : nullptr;
}

// The bytes from the address to the end of its block. SIZE_MAX means memory that is not the
// host's, whose size is unknown; callers also use that answer to tell the two apart.
size_t CInvDataTypeAlloc::Readable(const void* address) const {
  const Block* block = BlockOf(address);
  if (!block) return SIZE_MAX;
  return static_cast<size_t>(static_cast<const char*>(block->address) + block->size -
                             static_cast<const char*>(address));
}

// Zeroes the output first, so a null address reads as 0 and a read cut short at the end of a block
// leaves the remaining bytes 0.
void CInvDataTypeAlloc::ReadBounded(const void* address, void* out, size_t size) const {
  std::memset(out, 0, size);
  if (address) std::memcpy(out, address, std::min(size, Readable(address)));
}

// Reads an array length from a parameter's memory, which the function may have changed. Arrays,
// deeper pointers, null and types that are not integers give 0.
uint64_t CInvDataTypeAlloc::ReadLength(const InputDataTypeStruct& type, const void* entry) const {
  if (type.isArray || type.pointerDepth > 1 || !entry) return 0;
  const void* address = entry;
  // For a pointer the entry is a cell, so one step leads to the number itself.
  if (type.pointerDepth == 1) ReadBounded(entry, &address, kPointerSize);
  if (!address) return 0;
  const std::string& base = type.baseType;
  size_t size = 0;
  if (base == "char") size = 1;
  else if (base == "short" || base == "2") size = 2;
  else if (base == "int" || base == "wchar_t" || base == "4") size = 4;
  else if (base == "long" || base == "long long" || base == "8") size = 8;
  if (!size) return 0;
  uint64_t raw = 0;
  ReadBounded(address, &raw, size);
  // Eight-byte values need no sign extension, and unsigned ones must not get any; the bytes above
  // a narrower value are already 0.
  if (type.isUnsigned || size == 8) {
    const int64_t value = static_cast<int64_t>(raw);
    return (!type.isUnsigned && value < 0) ? 0 : raw;
  }
  // Sign-extend the narrower integer; a negative length counts as 0.
  const unsigned shift = static_cast<unsigned>(64 - size * 8);
  // Moving the value to the top and back copies its sign bit: a short 0xfffe is shifted by 48,
  // becomes -2 and counts as 0.
  const int64_t value = static_cast<int64_t>(raw << shift) >> shift;
  return value < 0 ? 0 : static_cast<uint64_t>(value);
}

Json::Value CInvDataTypeAlloc::ProccessOutputType(const OutputDataTypeStruct& spec,
                                                  const void* a, uint64_t length,
                                                  int64_t* number) const {
  *number = 0;
  const std::string& kind = spec.kind;
  if (kind == "string") {
    // A null text gives an empty string, while the number and address kinds below give a JSON
    // null.
    if (!a) return Json::Value("");
    const size_t readable = Readable(a);
    if (spec.type.baseType == "wchar_t") {
      // The length counts characters but the readable room counts bytes, hence the division. In
      // the library's memory the room is SIZE_MAX, so the length is what limits the read.
      const uint64_t n = std::min<uint64_t>(length, readable / sizeof(wchar_t));
      const wchar_t* text = static_cast<const wchar_t*>(a);
      const size_t count = static_cast<size_t>(std::find(text, text + n, L'\0') - text);
      const std::string utf8 = TUtil::WideChar2String(std::wstring(text, count), "UTF-8");
      return Json::Value(utf8.data(), utf8.data() + utf8.size());
    }
    const uint64_t n = std::min<uint64_t>(length, readable);
    const char* text = static_cast<const char*>(a);
    // The text ends at its first zero, or after n bytes when there is none.
    const char* end = std::find(text, text + n, '\0');
    return Json::Value(text, end);
  }
  if (kind == "int") {
    if (!a) return Json::Value();
    int32_t value = 0;
    ReadBounded(a, &value, sizeof(value));
    *number = value;
    return Json::Value(value);
  }
  if (kind == "long") {
    if (!a) return Json::Value();
    int64_t value = 0;
    ReadBounded(a, &value, sizeof(value));
    *number = value;
    return Json::Value(static_cast<Json::Int64>(value));
  }
  if (kind == "address") {
    if (!a) return Json::Value();
    uintptr_t value = 0;
    ReadBounded(a, &value, sizeof(value));
    char text[24];
    std::snprintf(text, sizeof(text), "0x%" PRIxPTR, value);
    return Json::Value(text);
  }
  return Json::Value();
}

int64_t CInvDataTypeAlloc::ProccessReturnValue(JsonMessage& response, void* returnValue) {
  OutputDataTypeStruct spec;
  ParseOutputType(response.GetReturnType(), spec);
  // Other kinds, text among them, leave the reply without a return value and give the number 0.
  if (spec.kind != "int" && spec.kind != "long" && spec.kind != "address") return 0;
  int64_t number = 0;
  response.GetDocument()["function"]["returnVal"] =
      ProccessOutputType(spec, returnValue, 0, &number);
  // Recording the returned address is what lets a later call pass it back through PutAddress.
  if (spec.kind == "address" && returnValue) NoteLibraryValue(returnValue);
  return number;
}

void CInvDataTypeAlloc::ProccessParams(JsonMessage& response, void** parameters,
                                       const std::string& library, FunctionCaller& caller) {
  Json::Value values(Json::arrayValue);
  // Texts in the host's own blocks go into the reply without a copy: the reply keeps the block.
  struct Borrow {
    Json::ArrayIndex index;
    const char* data;
    size_t size;
    std::shared_ptr<void> owner;
  };
  std::vector<Borrow> borrows;
  for (const std::string& text : response.GetOutParams()) {
    OutputDataTypeStruct spec;
    ParseOutputType(text, spec);
    if (spec.param < 1 || static_cast<size_t>(spec.param) > m_params.size())
      HostException::Throw(HOST_BAD_OUTPUT_TYPE,
                           "ParseOutputType(): error when parsing output data type " + EchoText(text));
    const ParamInfo& param = m_params[static_cast<size_t>(spec.param) - 1];
    auto levels = [](const InputDataTypeStruct& t) {
      // Counts the pointers between the argument and its data: "char*" and "int[4]" are 1,
      // "char**" is 2. For void one level less counts, because the pointer itself is the value:
      // "void*" is 0 and "void**" is 1.
      return t.pointerDepth + (t.isArray ? 1 : 0) - (t.baseType == "void" ? 1 : 0);
    };
    const int n = levels(spec.type);
    if (n <= 0 || !param.hasCell || n != levels(param.type)) {
      // Nothing the function could have written through: no value to read.
      m_log.WarningFormat(L"ProccessParams(): '%ls' names no result of the function",
                          AllocWide(text).c_str());
      values.append(Json::Value());
      continue;
    }
    void* a = nullptr;
    // The first pointer comes from the argument's own cell; the loop then takes the other n - 1
    // steps.
    ReadBounded(parameters[spec.param - 1], &a, kPointerSize);
    bool followed = true;
    for (int i = 1; i < n && a && followed; ++i) {
      // Pointers are read only from the host's cells, where the library may have stored its own;
      // never from data the call handed over nor from the library's memory, which may hold a
      // copy of it.
      const Block* block = BlockOf(a);
      followed = block && block->kind == BlockKind::Cell;
      if (followed) ReadBounded(a, &a, kPointerSize);
    }
    if (!followed) {
      m_log.WarningFormat(L"ProccessParams(): '%ls' would read a pointer outside the host's cells",
                          AllocWide(text).c_str());
      values.append(Json::Value());
      continue;
    }
    // From two levels on the value may be the library's and already freed, so it must not be read
    // again.
    if (n >= 2 && a && m_released.count(a)) {
      // A second specification of a value already handed to the free function.
      m_log.WarningFormat(L"ProccessParams(): '%ls' names a value already released",
                          AllocWide(text).c_str());
      values.append(Json::Value());
      continue;
    }

    uint64_t length = 0;
    if (spec.type.isArray) {
      length = spec.type.arrayLength;
      if (length == 0 && spec.type.lengthParam > 0) {
        // Read after the call, so a length that the function wrote into its parameter is the one
        // used.
        length = GetArrLenFromParams(spec, parameters);
      } else if (length == 0 && a) {
        // Without a stated length a text runs to its zero. In a host block the search stops at the
        // block's end; memory of the library has no known end.
        const size_t readable = Readable(a);
        if (spec.type.baseType == "char") {
          const char* text = static_cast<const char*>(a);
          length = static_cast<uint64_t>(
              readable == SIZE_MAX ? std::strlen(text)
                                   : std::find(text, text + readable, '\0') - text);
        } else if (spec.type.baseType == "wchar_t") {
          const wchar_t* text = static_cast<const wchar_t*>(a);
          length = static_cast<uint64_t>(
              readable == SIZE_MAX
                  ? std::wcslen(text)
                  : std::find(text, text + readable / sizeof(wchar_t), L'\0') - text);
        } else {
          HostException::Throw(HOST_BAD_ARRAY_LENGTH, "Array length not indicated.");
        }
      }
    }
    int64_t ignored = 0;
    // Only byte texts inside a host block can be lent to the reply; wide ones have to be converted
    // to UTF-8 and so are copied.
    const Block* own = spec.kind == "string" && spec.type.baseType != "wchar_t" ? BlockOf(a)
                                                                              : nullptr;
    Json::Value value;
    if (own) {
      const char* text = static_cast<const char*>(a);
      const size_t limit = static_cast<size_t>(std::min<uint64_t>(length, Readable(a)));
      const void* zero = std::memchr(text, 0, limit);
      // The size of the list is the index this value is about to get; a JSON null is appended
      // there to hold the place.
      borrows.push_back(Borrow{values.size(), text,
                               zero ? static_cast<size_t>(static_cast<const char*>(zero) - text)
                                    : limit,
                               own->memory});
    } else {
      value = ProccessOutputType(spec, a, length, &ignored);
    }
    if (spec.kind == "address" && a) NoteLibraryValue(a);
    if (n >= 2 && !library.empty() && a && Readable(a) != SIZE_MAX) {
      // One of the host's own cells: the library stored nothing there, nothing to release.
      m_log.WarningFormat(L"ProccessParams(): '%ls' holds no value of the library",
                          AllocWide(text).c_str());
    } else if (n >= 2 && !library.empty()) {
      const LibraryManager::libStruct* entry = m_manager.Find(library);
      // Release comes after the value has been read into the reply, since the memory may be gone
      // afterwards.
      caller.CallFreeBufferFunction(library, entry ? entry->freeFunction : std::string(), a);
      if (a && entry && !entry->freeFunction.empty()) {
        // Remembered so that a second specification does not read the value, and taken from the
        // library's values so that a later call cannot pass it back by that record.
        m_released.insert(a);
        m_manager.RemoveLibraryValue(library, reinterpret_cast<uintptr_t>(a));
      }
    }
    values.append(std::move(value));
  }
  // The values move into the document before texts are lent, because BorrowText has to be given
  // the elements at their final place.
  Json::Value& stored = response.GetDocument()["function"]["outParamsVal"] = std::move(values);
  for (const Borrow& borrow : borrows)
    response.BorrowText(stored[borrow.index], borrow.data, borrow.size, borrow.owner);
}

// Searches from the end, so the last array among the output specifications is chosen. When the
// result is false, out may hold some other specification and must not be used.
bool CInvDataTypeAlloc::FindArrayToRealloc(const JsonMessage& request,
                                           OutputDataTypeStruct& out) const {
  const std::vector<std::string>& specs = request.GetOutParams();
  for (auto it = specs.rbegin(); it != specs.rend(); ++it) {
    ParseOutputType(*it, out);
    if (out.type.isArray) return true;
  }
  return false;
}

uint64_t CInvDataTypeAlloc::GetArrLenFromParams(const OutputDataTypeStruct& spec,
                                                void** parameters) const {
  const int k = spec.type.lengthParam;
  // No length parameter, or a number beyond the call's parameters, gives 0.
  if (k < 1 || static_cast<size_t>(k) > m_params.size()) return 0;
  return ReadLength(m_params[static_cast<size_t>(k) - 1].type, parameters[k - 1]);
}

// Gives a pointer or array parameter a new zero-filled block of the given length, for another run
// of the function. It returns false and changes nothing when the specification names no such
// parameter.
bool CInvDataTypeAlloc::Reallocate(const OutputDataTypeStruct& spec, uint64_t length,
                                   void** parameters) {
  const int p = spec.param;
  if (p < 1 || static_cast<size_t>(p) > m_params.size() ||
      !m_params[static_cast<size_t>(p) - 1].hasCell)
    return false;
  void* cell = AllocMemory(1, kPointerSize, L"pointer to array", BlockKind::Cell);
  void* block = AllocMemory(length, spec.type.elementSize,
                            L"array of " + std::to_wstring(length) + L" '" +
                                AllocWide(spec.type.baseType) + L"'",
                            BlockKind::Data);
  std::memcpy(cell, &block, kPointerSize);
  // Only the entry in the parameter array changes. The old cell and block stay registered until
  // ClearFreeRegister, so pointers to them that were kept remain valid until then.
  parameters[p - 1] = cell;
  return true;
}

}  // namespace JVOFERROWHOST_NAMESPACE
