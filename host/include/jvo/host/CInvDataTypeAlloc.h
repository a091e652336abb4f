// Turns a call description's type strings and JSON values into what the dynamic-call kit
// needs (type codes, one zero-filled block of C memory per parameter, the array of pointers to
// them, the return value's memory) and reads the return value and the out parameters back into
// the response. One per call; it owns and releases every block it allocates.
//
// Type strings: a base type ("char", "wchar_t", "short", "int", "long", "long long", "float",
// "double", "void", "address", "2", "4", "8") with optional "const ", "unsigned"/"signed",
// an array part [N], [#k] (length in parameter k) or [], and trailing "*"s.
// Out specifications: "#<parameter> <type string> <kind>", kind "string", "int", "long" or
// "address"; a single word is both the type string and the kind (the return value).
#pragma once

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "jvo/host/HostLog.h"

namespace JVOFERROWHOST_NAMESPACE {

class FunctionCaller;
class JsonMessage;
class LibraryManager;

class CInvDataTypeAlloc {
 public:
  // The most parameters a call may declare: what a C compiler must support in a function
  // definition. The call's stack arguments are then a few hundred bytes.
  static constexpr size_t kMaxParams = 127;

  struct CInvTypeStruct {
    size_t size;
    std::string code;
  };

  struct InputDataTypeStruct {
    std::string typeString;
    std::string code;         // signature code: "p" for pointers and arrays
    std::string baseType;
    size_t elementSize = 0;
    uint64_t arrayLength = 0;
    int lengthParam = 0;      // k of [#k], 1-based; 0 when absent
    bool isArray = false;
    bool isUnsigned = false;
    bool isConst = false;
    int pointerDepth = 0;
  };

  struct OutputDataTypeStruct {
    std::string spec;
    std::string kind;
    InputDataTypeStruct type;
    int param = 0;            // 1-based; 0 for the return value
  };

  // library: the library called; only addresses it gave the host (LibraryManager's values)
  // are passed to it as "void" pointers.
  CInvDataTypeAlloc(LibraryManager& manager, const std::string& library);
  virtual ~CInvDataTypeAlloc();
  CInvDataTypeAlloc(const CInvDataTypeAlloc&) = delete;
  CInvDataTypeAlloc& operator=(const CInvDataTypeAlloc&) = delete;

  // HOST_BAD_PARAM_TYPE for more than kMaxParams parameters.
  static void CheckParamCount(size_t count);
  // Parameter memory and codes; *parameters receives the parameter pointer array.
  std::string SetParams(const std::vector<std::string>& types, const Json::Value& values,
                        void*** parameters);
  // Return value memory (null for void) and its code.
  std::string SetReturnValue(const std::string& type, void** returnValue);

  // One more address that may be passed (the host's own call of a free function).
  void AllowAddress(const void* address);

  void ParseInputType(const std::string& text, InputDataTypeStruct& out) const;
  void ParseOutputType(const std::string& text, OutputDataTypeStruct& out) const;

  // Reads the return value into function.returnVal; the number the caller tests.
  int64_t ProccessReturnValue(JsonMessage& response, void* returnValue);
  // Reads every out parameter into function.outParamsVal; values the library allocated go to
  // its free function.
  void ProccessParams(JsonMessage& response, void** parameters, const std::string& library,
                      FunctionCaller& caller);

  // The last out specification whose type is an array; false when there is none.
  bool FindArrayToRealloc(const JsonMessage& request, OutputDataTypeStruct& out) const;
  // The current C value of the output's length parameter (an integer, or a pointer to one).
  uint64_t GetArrLenFromParams(const OutputDataTypeStruct& output, void** parameters) const;
  // A new buffer of length elements for the output's parameter; true when it was replaced.
  bool Reallocate(const OutputDataTypeStruct& output, uint64_t length, void** parameters);

  void ClearFreeRegister();

  // The parsed types of the parameters SetParams made.
  std::vector<InputDataTypeStruct> GetParamTypes() const;
  // The addresses passed as "void" pointers.
  const std::vector<uintptr_t>& GetPassedAddresses() const { return m_passed; }
  // Bytes from address to the end of the memory of ours that a function gets to read or fill
  // (an array, a pointer's element) holding it; 0 for anything else.
  size_t HostBlockRoom(const void* address) const;

 private:
  // Cells hold the host's pointers (a library may store its own there), data is what a
  // function gets to read or fill, other blocks only the host and the kit use.
  enum class BlockKind { Cell, Data, Other };
  struct Block {
    BlockKind kind;
    std::shared_ptr<void> memory;  // a reply may keep a block beyond the call
    void* address;
    size_t size;
    std::wstring description;
    uint64_t initial;  // the first bytes as the call left the host (what it wrote, or zeros)
  };
  // What SetParams made for each parameter.
  struct ParamInfo {
    InputDataTypeStruct type;
    bool hasCell = false;  // the entry points at a pointer cell
  };

  void* AllocMemory(uint64_t count, size_t size, const std::wstring& description,
                    BlockKind kind = BlockKind::Other);
  void* AllocInputType(const InputDataTypeStruct& type, bool copy, const Json::Value& value,
                       bool* hasCell);
  void CopyAtomicType(const InputDataTypeStruct& type, void* destination,
                      const Json::Value& value);
  void CopyArray(const InputDataTypeStruct& type, void* block, const Json::Value& value);
  // An address from the caller into destination: null, or one the library gave (HOST_BAD_ADDRESS).
  void PutAddress(void* destination, const Json::Value& value);
  // Records what the call hands the library in each block.
  void Snapshot();
  // The address stored at `at` (a host's pointer cell or the library's memory) counts as given
  // by the library unless the host put it there, it is null or it points into the host's blocks.
  void NoteLibraryValue(const void* at);
  uint64_t DetermineArrayLen(const InputDataTypeStruct& type, const Json::Value& values,
                             size_t index) const;
  Json::Value ProccessOutputType(const OutputDataTypeStruct& spec, const void* address,
                                 uint64_t length, int64_t* number) const;
  uint64_t ReadLength(const InputDataTypeStruct& type, const void* address) const;
  // The block of ours that holds address, or null.
  const Block* BlockOf(const void* address) const;
  // Bytes readable at address when it lies in one of our blocks; SIZE_MAX otherwise.
  size_t Readable(const void* address) const;
  // Reads up to size bytes (bounded by our blocks) into a zeroed value.
  void ReadBounded(const void* address, void* out, size_t size) const;

  std::map<std::string, CInvTypeStruct> m_types;
  std::vector<Block> m_blocks;                // in the order of allocation
  std::map<uintptr_t, size_t> m_blockAt;       // a block's start: its place in m_blocks
  LibraryManager& m_manager;
  std::string m_library;
  std::set<uintptr_t> m_allowed;
  std::vector<uintptr_t> m_passed;
  std::vector<ParamInfo> m_params;
  std::set<const void*> m_released;  // library values handed to its free function
  JVO_LogHelper m_log;
};

}  // namespace JVOFERROWHOST_NAMESPACE
