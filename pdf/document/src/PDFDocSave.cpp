// Incremental save of PDFDoc: the input bytes unchanged, then one update
// with the changed and new objects (ISO 32000-1 7.5.6).
#include "jvo/pdf/PDFDoc.h"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <string>

#include "jvo/pdf/FileStreams.h"
#include "jvo/pdf/Logger.h"
#include "jvo/pdf/PDFArray.h"
#include "jvo/pdf/PDFInteger.h"
#include "jvo/pdf/PDFName.h"
#include "jvo/pdf/PDFReferenceObj.h"
#include "jvo/pdf/PDFStartxref.h"
#include "jvo/pdf/PDFStreamContent.h"
#include "jvo/pdf/PDFTrailer.h"
#include "jvo/pdf/PDFXRefSection.h"

namespace JVOPDFCoreLib {

namespace {

const char kSaveMethod[] = "IncrementalSave";
const char kComment[] = "%Document signed by JVO signing technology. (JVOPDFCore v2.1.11.0)\n";
// Unchanged bytes go to the output in blocks of this size (large enough for
// few calls, small enough to stay in the processor's cache between read and write).
const size_t kCopyBlock = 256 * 1024;
const size_t kSmallestBlock = 64 * 1024;

[[noreturn]] void SaveFailLogged(const std::string& message, e_errCodes code = ERR_GENERAL) {
  throw PDFException(message, code, "PDFDoc", kSaveMethod, nullptr).LogErr();
}

void Write(std::ostream& out, const char* data, size_t size) {
  out.write(data, static_cast<std::streamsize>(size));
  if (!out) SaveFailLogged("Output stream failed while the document was written");
}

void Write(std::ostream& out, const std::vector<unsigned char>& bytes) {
  Write(out, reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Offsets in cross-reference rows and after "startxref" are signed 32-bit.
int CheckedOffset(unsigned long offset) {
  if (offset > static_cast<unsigned long>(std::numeric_limits<int>::max()))
    SaveFailLogged("PDF document is too large for an incremental update", ERR_UNSUPPORTED_FORMAT);
  return static_cast<int>(offset);
}

}  // namespace

uint64_t PDFDoc::CopyInput(std::ostream& out) {
  if (!m_rawBytes.empty()) {
    Write(out, m_rawBytes);
    return m_rawBytes.size();
  }
  CheckIs();
  std::istream& in = m_source ? *m_source : *m_inputStream;
  // From file to file the kernel copies the bytes; other streams go through the block below.
  FileSource* source = dynamic_cast<FileSource*>(in.rdbuf());
  FileTarget* target = dynamic_cast<FileTarget*>(out.rdbuf());
  if (source && target && out.good()) {
    const int fd = source->SourceDescriptor();
    // As the block copy finds it: an input whose size changed since it was read.
    auto checkSize = [&] {
      struct stat st;
      const uint64_t size = fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
      if (size != m_isSize)
        SaveFailLogged("Input stream could not be read whole (" + std::to_string(size) + " of " +
                       std::to_string(m_isSize) + " bytes)");
    };
    checkSize();
    bool taken = false;
    try {
      taken = target->AppendFile(fd, 0, m_isSize);
    } catch (const std::exception& e) {
      SaveFailLogged(std::string("Output stream failed while the document was written: ") + e.what());
    }
    if (taken) {
      checkSize();
      return m_isSize;
    }
  }
  in.clear();
  in.seekg(0, std::ios::beg);
  // A sixteenth of the input, kept between 64 KiB and the copy block: a document under 4 MiB
  // takes less fresh memory than the whole block (an input under 1 MiB still takes 64 KiB).
  std::vector<char> block(static_cast<size_t>(std::min<uint64_t>(kCopyBlock, std::max<uint64_t>(kSmallestBlock, m_isSize / 16))));
  uint64_t copied = 0;
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    Write(out, block.data(), static_cast<size_t>(got));
    copied += static_cast<uint64_t>(got);
  }
  const bool failed = in.bad();
  in.clear();
  if (failed || copied != m_isSize)
    SaveFailLogged("Input stream could not be read whole (" + std::to_string(copied) + " of " +
               std::to_string(m_isSize) + " bytes)");
  return copied;
}

void PDFDoc::IncrementalSave(std::ostream& out) {
  m_logger->Info("Entering <IncrementalSave>");
  // The update chains to the input's last section: a second one on the same
  // document would point its /Prev at a section only the first output holds.
  if (m_saved) SaveFailLogged("Document has already been saved; open the saved file to save it again");

  std::vector<PDFObj*> written;
  PDFStreamContent* xrefStream = nullptr;
  try {
    unsigned long counter = static_cast<unsigned long>(CopyInput(out));
    Write(out, "\n", 1);
    counter += 1;

    // The changed objects in ascending number. Numbers first: encoding may
    // look objects up and so add records.
    std::vector<unsigned int> numbers;
    for (const auto& record : m_xrefTable.GetRecords(-1))
      if (record.second.object && record.second.object->GetDirty()) numbers.push_back(record.first);
    PDFXRefSection section;
    for (unsigned int num : numbers) {
      PDFObj* obj = m_xrefTable.GetXRefRecord(num, -1, false)->object;
      obj->EncodeIndirect(counter, true, [&out](const unsigned char* data, size_t size) {
        Write(out, reinterpret_cast<const char*>(data), size);
      });
      Write(out, "\n", 1);
      counter += 1;
      section.Add(num, {static_cast<unsigned int>(CheckedOffset(obj->GetByteOffset())),
                        obj->GetGenerationNumber(), false});
      written.push_back(obj);
    }

    Write(out, kComment, sizeof(kComment) - 1);
    counter += sizeof(kComment) - 1;
    const int xrefOffset = CheckedOffset(counter);

    // Entries shared by the stream and the classic trailer.
    auto reference = [&](unsigned int num) -> PDFReferenceObj* {
      const XRefTableData* record = m_xrefTable.GetXRefRecord(num, -1, true);
      return PDFReferenceObj::CreateDirect(num, record ? record->generation : 0);
    };
    const unsigned int root = m_xrefTable.FindLastRootObjNum(-1);
    const unsigned int info = m_xrefTable.FindLastInfoObjNum(-1);
    const XRefTable::TrailerContent& kept = m_xrefTable.FindLastTrailerContent(-1);

    if (m_xrefStreamsOnly) {
      xrefStream = new PDFStreamContent(0, 0, nullptr);
      try {
        CreateIndirectObj(xrefStream);
      } catch (...) {
        delete xrefStream;
        xrefStream = nullptr;
        throw;
      }
      xrefStream->ClearDirty();
      // The stream lists itself.
      section.Add(xrefStream->GetObjectNumber(),
                  {static_cast<unsigned int>(xrefOffset), xrefStream->GetGenerationNumber(), false});
      xrefStream->SetDictEntry(L"Type", PDFName::CreateDirect(L"XRef"), true);
      PDFArray* widths = new PDFArray();
      for (int width : {1, 4, 4}) widths->AddInternal(PDFInteger::CreateDirect(width));
      xrefStream->SetDictEntry(L"W", widths, true);
      xrefStream->SetDictEntry(L"Index", section.GetIndexArray(), true);
      if (m_lastXRefOffset > 0)
        xrefStream->SetDictEntry(L"Prev", PDFInteger::CreateDirect(m_lastXRefOffset), true);
      xrefStream->SetDictEntry(
          L"Size", PDFInteger::CreateDirect(static_cast<int>(m_xrefTable.GetLastObjNum(-1) + 1)),
          true);
      if (root) xrefStream->SetDictEntry(L"Root", reference(root), true);
      if (info) xrefStream->SetDictEntry(L"Info", reference(info), true);
      // The kept /Encrypt and /ID are written as copies: the store keeps its own.
      for (const auto& entry : kept)
        if (entry.second) xrefStream->SetDictEntry(entry.first, entry.second->MakeCopy(), true);
      xrefStream->SetData(section.EncodeXrefStm());
      // A cross-reference stream is never encrypted.
      std::vector<unsigned char> bytes = xrefStream->EncodeIndirect(counter, false);
      for (const auto& entry : kept)
        if (entry.second) xrefStream->Delete(entry.first);
      Write(out, bytes);
    } else {
      Write(out, section.Encode(counter));
      PDFTrailer trailer;
      trailer.SetDoc(this);
      if (m_lastXRefOffset > 0) trailer.Add(L"Prev", PDFInteger::CreateDirect(m_lastXRefOffset));
      trailer.Add(L"Size",
                  PDFInteger::CreateDirect(static_cast<int>(m_xrefTable.GetLastObjNum(-1) + 1)));
      if (root) trailer.Add(L"Root", reference(root));
      if (info) trailer.Add(L"Info", reference(info));
      for (const auto& entry : kept)
        if (entry.second) trailer.Add(entry.first, entry.second->MakeCopy());
      Write(out, trailer.Encode(counter));
    }
    Write(out, "\n", 1);
    counter += 1;

    PDFStartxref startxref;
    startxref.SetValue(xrefOffset);
    Write(out, startxref.Encode(counter));
    Write(out, "%%EOF\n", 6);
    counter += 6;
    out.flush();
    if (!out) SaveFailLogged("Output stream failed while the document was written");

    // Only a complete update counts: the written objects are clean now, and
    // one that came from an object stream is a plain indirect object.
    for (PDFObj* obj : written) {
      obj->SetIsInObjectStream(false);
      obj->ClearDirty();
    }
    m_lastXRefOffset = xrefOffset;
    m_saved = true;
  } catch (...) {
    // Nothing of a failed save stays in the store; its objects stay changed.
    if (xrefStream) {
      try {
        m_xrefTable.RemoveObject(xrefStream);
      } catch (...) {
      }
      delete xrefStream;
    }
    throw;
  }
  m_logger->Debug("Exiting <IncrementalSave>");
}

}  // namespace JVOPDFCoreLib
