// The signing facade: life cycle, opening, saving and writing, document
// queries, page geometry and the settings of the next signature.
#include "jvo/pdf/PDFCore.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <typeinfo>

#include "CoreStreams.h"
#include "PDFCoreGuard.h"
#include "jvo/Numbers.h"
#include "jvo/pdf/Logger.h"
#include "jvo/pdf/PDFArray.h"
#include "jvo/pdf/PDFDictionaryTypeDetector.h"
#include "jvo/pdf/PDFDoc.h"
#include "jvo/pdf/PDFFont.h"
#include "jvo/pdf/PDFPage.h"
#include "jvo/pdf/StringUtils.h"

namespace JVOPDFCoreLib {

namespace {

const wchar_t kVersion[] = L"2.1.11.0";
// Offsets of the update and of /ByteRange are written as signed 32-bit numbers.
const uint64_t kMaxInputSize = kMaxOutputSize;
// WriteFile copies output that is not in memory in blocks of 1 MiB, so the memory it needs does
// not grow with the document.
const size_t kCopyBlock = 1024 * 1024;

std::wstring Quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// The file and the system's reason (in English, whatever the locale) for a file that did not open.
std::wstring OpenFailure(const std::wstring& path, int error) {
  const char* reason = error ? strerrordesc_np(error) : nullptr;
  return Quoted(path) + L": " + Widen(reason ? reason : "Cannot be read");
}

}  // namespace

// ------------------------------------------------------ PDFCoreException

PDFCoreException::PDFCoreException(const std::string& text, e_errCodes code)
    : std::runtime_error(text), m_errCode(code) {}

PDFCoreException::~PDFCoreException() = default;

// ------------------------------------------------------------- FileUtils

std::string FileUtils::NarrowPath(const std::wstring& path) {
  const std::vector<unsigned char> bytes = StringUtils::WstringToUtf8(path);
  return std::string(bytes.begin(), bytes.end());
}

bool FileUtils::FileExists(const std::wstring& path) {
  // True only if the file can be opened: one that is there but not readable counts as absent. The
  // limit is the largest number, so size plays no part.
  return static_cast<bool>(jvo::NamedFile(NarrowPath(path), UINT64_MAX));
}

namespace {

[[noreturn]] void LoadFailed(const std::wstring& path, const std::string& why) {
  throw PDFException("Error occured in loading file. \"" + FileUtils::NarrowPath(path) + "\": " + why, ERR_GENERAL,
                     "FileUtils", "LoadFromFile", nullptr);
}

}  // namespace

// Reads through the file the caller has already opened and checked, so the path serves only the
// error text and is not opened a second time.
std::vector<unsigned char> FileUtils::LoadFromFile(const std::wstring& path, jvo::NamedFile& file) {
  std::vector<unsigned char> bytes;
  if (!file || !file.ReadAll(bytes)) LoadFailed(path, file.Why());
  return bytes;
}

std::vector<unsigned char> FileUtils::LoadFromFile(const std::wstring& path, uint64_t limit) {
  jvo::NamedFile file(NarrowPath(path), limit);
  return LoadFromFile(path, file);
}

// The mapping stays valid after the descriptor is closed, so the result may outlive file. The
// deleter carries the length because munmap needs it, and the last copy of the shared pointer
// unmaps.
SharedBytes FileUtils::MapFile(const std::wstring& path, jvo::NamedFile& file) {
  if (!file) LoadFailed(path, file.Why());
  const uint64_t size = file.Size();
  // mmap refuses a length of zero, and a size beyond size_t would be cut short by the cast; both
  // go to the read below.
  if (size > 0 && size <= std::numeric_limits<size_t>::max()) {
    const size_t length = static_cast<size_t>(size);
    void* mapped = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, file.Descriptor(), 0);
    if (mapped != MAP_FAILED) {
      SharedBytes shared;
      shared.data.reset(static_cast<const unsigned char*>(mapped),
                        [length](const unsigned char* p) { munmap(const_cast<unsigned char*>(p), length); });
      shared.size = length;
      return shared;
    }
  }
  // Not mapped (an empty file, a filesystem that cannot map): read from the same descriptor.
  return SharedBytes::Of(LoadFromFile(path, file));
}

SharedBytes FileUtils::MapFile(const std::wstring& path, uint64_t limit) {
  jvo::NamedFile file(NarrowPath(path), limit);
  return MapFile(path, file);
}

// --------------------------------------------------------- life cycle

PDFCore* PDFCore::Create() { return new PDFCore(); }

void PDFCore::Destroy(PDFCore* core) { delete core; }

PDFCore::PDFCore() : m_logger(new Logger(L"JVOPDFCore.PDFCore")) {
  std::random_device seed;
  // Two 32-bit draws fill the upper and the lower half of the 64-bit state.
  m_randomState = (static_cast<uint64_t>(seed()) << 32) ^ seed();
  if (m_logger->IsInfoEnabled())
    m_logger->Logf(Logger::eInfo, L"Logging initiated. Version: %ls", kVersion);
  AbstractPDFDictionaryTypeDetector::RenewChilds();
}

// The document reads from the input stream through a plain pointer, so it is released before the
// stream.
PDFCore::~PDFCore() {
  AbstractPDFDictionaryTypeDetector::DestroyChilds();
  m_output.reset();
  m_pdfDoc.reset();
  m_inputStream.reset();
}

std::wstring PDFCore::GetVersion() const { return kVersion; }

// ----------------------------------------------------- error conversion

void PDFCore::HandleError(e_errCodes code, const std::wstring& information) {
  if (m_logger->IsErrorEnabled())
    m_logger->Logf(Logger::eError, L"Error %d | Additional information: %ls", static_cast<int>(code),
                   information.c_str());
  // The information goes to the log only; the exception carries a general text and the code. As
  // this always throws, callers use it as a guard and go on without a return.
  throw PDFCoreException("PDFCore error", code);
}

void PDFCore::HandlePDFException(PDFException& e) {
  // Passes on the text and code of the original, unlike HandleError and HandleArbitraryError,
  // which put a general text in its place.
  e.LogErr();
  throw PDFCoreException(e.ToString(), e.GetErrCode());
}

void PDFCore::HandleArbitraryError(const std::exception& e) {
  if (m_logger->IsErrorEnabled())
    m_logger->Logf(Logger::eError, "Exception occured. Exception type=%s, exception text=%s",
                   typeid(e).name(), e.what());
  throw PDFCoreException("PDFCore error", ERR_GENERAL);
}

void PDFCore::HandleOutputFileError(const std::exception& e) {
  // Gives a failed output file a code of its own, so callers can tell it from ERR_GENERAL; the
  // cause is in the log.
  if (m_logger->IsErrorEnabled())
    m_logger->Logf(Logger::eError, "Error %d | Additional information: %s", static_cast<int>(ERR_OUTPUT_FILE),
                   e.what());
  throw PDFCoreException("PDFCore error", ERR_OUTPUT_FILE);
}

void PDFCore::RequireDocument() {
  if (!m_documentOpened) HandleError(ERR_NO_DOCUMENT, L"");
}

// ------------------------------------------------------------ opening

void PDFCore::OpenFile(std::wstring path) {
  m_logger->Info(L"Entering <OpenFile>");
  // A second document needs Close first; opening never replaces an open one.
  if (m_documentOpened) HandleError(ERR_DOCUMENT_OPEN, L"");
  m_fileName = path;
  m_openedFromMemory = false;
  Guarded(L"Unknown exception occured", [&] {
    const std::string narrow = FileUtils::NarrowPath(path);
    if (m_logger->IsDebugEnabled()) {
      m_logger->Logf(Logger::eDebug, L"FilenameA: %ls", path.c_str());
      m_logger->Logf(Logger::eDebug, "FilenameA: %s", narrow.c_str());
    }
    // The code stays "file not found" whatever the reason; the log names the file and the reason.
    // A regular file only: a FIFO is not waited for, a device or a directory not read (the size
    // limit of a document follows).
    jvo::NamedFile named(narrow, UINT64_MAX);
    if (!named) HandleError(ERR_FILE_NOT_FOUND, Quoted(path) + L": " + Widen(named.Why()));
    // A file input lends its descriptor to the save, which copies it to a file output by the kernel.
    std::unique_ptr<FileInput> file(new FileInput(named.Release()));
    if (!file->good()) HandleError(ERR_FILE_NOT_FOUND, OpenFailure(path, file->OpenError()));
    std::unique_ptr<std::istream> input(std::move(file));
    // The position at the end is the size. A stream that cannot seek gives -1 and is reported with
    // ESPIPE, the system's error for that. The position then goes back to the start for the
    // document.
    input->seekg(0, std::ios::end);
    const std::streamoff size = input->tellg();
    input->seekg(0, std::ios::beg);
    if (size < 0 || !input->good()) HandleError(ERR_FILE_NOT_FOUND, OpenFailure(path, ESPIPE));
    LoadDocument(std::move(input), static_cast<uint64_t>(size));
  });
  // Set last, so that an open that throws leaves the core without a document and free to try
  // again.
  m_documentOpened = true;
  m_changesSaved = false;
  clearEnumeratedSignatures();
}

void PDFCore::OpenPDFBuffer(std::vector<unsigned char> bytes) {
  m_logger->Info(L"Entering <OpenPDFBuffer>");
  if (m_documentOpened) HandleError(ERR_DOCUMENT_OPEN, L"");
  m_fileName.clear();
  m_openedFromMemory = true;
  Guarded(L"Unknown exception occured", [&] {
    // Taken before the move, which leaves bytes empty.
    const uint64_t size = bytes.size();
    std::unique_ptr<std::istream> input(new MemoryInput(std::move(bytes)));
    if (!input->good()) HandleError(ERR_GENERAL, L"Can't open buffer as stream");
    LoadDocument(std::move(input), size);
  });
  m_documentOpened = true;
  m_changesSaved = false;
  clearEnumeratedSignatures();
}

void PDFCore::LoadDocument(std::unique_ptr<std::istream> input, uint64_t size) {
  // Every offset of the document and of its update must fit a signed 32-bit number.
  if (size > kMaxInputSize)
    HandleError(ERR_UNSUPPORTED_FORMAT, L"PDF documents of 2 GiB or more are not supported (" +
                                            std::to_wstring(size) + L" bytes)");
  // The old document goes before the stream it reads from is replaced. If loading fails below,
  // both are released in the same order and the exception travels on for conversion.
  m_pdfDoc.reset();
  m_inputStream = std::move(input);
  try {
    m_pdfDoc.reset(new PDFDoc(m_inputStream.get()));
    m_pageCount = m_pdfDoc->GetPageCount();
  } catch (...) {
    m_pdfDoc.reset();
    m_inputStream.reset();
    throw;
  }
  if (m_logger->IsInfoEnabled())
    m_logger->Logf(Logger::eInfo, "PDF info: %dB (PageCount: %d)", static_cast<int>(size),
                   m_pageCount);
}

// May be called without an open document. The settings of the next signature, such as name, images
// and rectangle, are kept; the output target is not. The enumerated signatures are only marked as
// stale here and emptied by the next open.
void PDFCore::Close() {
  m_logger->Info(L"Entering <Close>");
  m_pdfDoc.reset();
  m_inputStream.reset();
  m_contents = nullptr;
  // An output not written by now is dropped; the target was for this document.
  DropOutput();
  m_outputFile.clear();
  m_callerBuffer = nullptr;
  m_signaturesEnumerated = false;
  m_documentOpened = false;
  m_changesSaved = false;
  m_signaturePrepared = false;
}

void PDFCore::clearEnumeratedSignatures() {
  m_enumeratedSignatures.clear();
  m_leftOutSignatures.clear();
  m_signaturesEnumerated = false;
}

// ----------------------------------------------------- saving, writing

void PDFCore::SaveChangesIncrementally() {
  m_logger->Info(L"Entering <SaveChangesIncrementally>");
  OutputSink& sink = Output(true);
  // The save copies the input and appends the update, so the input size plus 64 KiB is a first
  // estimate: 1,048,576 bytes of input reserve 1,114,112.
  sink.Reserve(InputSize() + 64 * 1024);
  SinkStream out(sink, std::numeric_limits<uint64_t>::max(), kMaxOutputSize);
  try {
    m_pdfDoc->IncrementalSave(out);
  } catch (...) {
    // The partial output is emptied before the error goes on, so that no later write picks it up.
    // RethrowFileFailure gets the first chance, so a failing output file surfaces as such;
    // otherwise the original exception is thrown again.
    if (!out.Error().empty()) m_logger->Error(out.Error());
    ClearOutput();
    out.RethrowFileFailure();
    throw;
  }
}

uint64_t PDFCore::InputSize() { return m_pdfDoc ? m_pdfDoc->GetIsSize() : 0; }

bool PDFCore::EnsureSaved() {
  // The output of a prepared signature lacks its value.
  if (m_signaturePrepared) return false;
  // m_documentOpened is tested first because without a document there is no m_pdfDoc to ask. If
  // nothing is dirty and nothing was saved before, the result is false and the writers report
  // ERR_NOTHING_SAVED.
  if (m_documentOpened && !m_changesSaved && m_pdfDoc->IsSomethingDirty()) {
    try {
      SaveChangesIncrementally();
    } catch (const OutputFileError& e) {
      HandleOutputFileError(e);
    }
    // Set only after a complete save, so WritePDFBuffer and WriteFile can both be called, in
    // either order, and share one save.
    m_changesSaved = true;
  }
  return m_changesSaved;
}

std::vector<unsigned char> PDFCore::WritePDFBuffer() {
  m_logger->Info(L"Entering <WritePDFBuffer>");
  if (!EnsureSaved()) HandleError(ERR_NOTHING_SAVED, L"");
  std::vector<unsigned char> bytes;
  try {
    OutputSink& sink = Output(false);
    // A memory output is copied, so it remains for further writes; a file output is read back
    // whole.
    if (MemorySink* memory = dynamic_cast<MemorySink*>(&sink)) {
      bytes = memory->Buffer();
    } else {
      bytes.resize(static_cast<size_t>(sink.Size()));
      sink.Read(0, bytes.data(), bytes.size());
    }
  } catch (const OutputFileError& e) {
    HandleOutputFileError(e);
  } catch (const OutputError& e) {
    HandleError(ERR_GENERAL, L"Reading the output failed: " + Widen(e.what()));
  }
  if (m_logger->IsInfoEnabled())
    m_logger->Logf(Logger::eInfo, "Data written to buffer: Size %d B", static_cast<int>(bytes.size()));
  return bytes;
}

// The output reaches path in one of two ways: a file output meant for this path is just committed,
// and any other is copied to a ReplacingFile that is committed after the last byte.
void PDFCore::WriteFile(std::wstring path) {
  m_logger->Info(L"Entering <WriteFile>");
  if (!EnsureSaved()) HandleError(ERR_NOTHING_SAVED, L"");
  const std::string narrow = FileUtils::NarrowPath(path);
  try {
    OutputSink& sink = Output(false);
    FileSink* fileSink = dynamic_cast<FileSink*>(&sink);
    // written points either into the sink or into copy, so copy is declared out here to live until
    // the warning below has been logged.
    const ReplacingFile* written = nullptr;
    std::unique_ptr<ReplacingFile> copy;
    if (fileSink && fileSink->File().IsTarget(narrow)) {
      // The output was written beside its target: it only takes its place.
      fileSink->Commit();
      written = &fileSink->File();
    } else {
      copy.reset(new ReplacingFile(narrow));
      ReplacingFile& file = *copy;
      if (MemorySink* memory = dynamic_cast<MemorySink*>(&sink)) {
        file.Append(memory->Buffer().data(), memory->Buffer().size());
      } else {
        std::vector<unsigned char> block(kCopyBlock);
        // For 2.5 MiB the loop reads 1, 1 and 0.5 MiB; the min keeps the last read within the
        // output.
        for (uint64_t at = 0; at < sink.Size(); at += block.size()) {
          const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), sink.Size() - at));
          sink.Read(at, block.data(), n);
          file.Append(block.data(), n);
        }
      }
      file.Commit();
      written = &file;
    }
    // The new file is in place and complete; only a power cut before the folder reaches the
    // disk could still bring back what was there.
    if (written->FolderFlushError() != 0 && m_logger->IsWarnEnabled())
      m_logger->Logf(Logger::eWarn, "The signed file \"%s\" is in place, but its folder could not be flushed: %s",
                     written->Target().c_str(), std::strerror(written->FolderFlushError()));
  } catch (const OutputFileError& e) {
    HandleOutputFileError(e);
  } catch (const OutputError& e) {
    HandleError(ERR_GENERAL, L"Writing file " + Quoted(path) + L" failed: " + Widen(e.what()));
  }
  if (m_logger->IsInfoEnabled())
    m_logger->Logf(Logger::eInfo, L"Data written to file: %ls", path.c_str());
}

// ------------------------------------------------------------- output

OutputSink& PDFCore::Output(bool fresh) {
  // A file already in its place is not written again: a new output gets a new one.
  if (fresh) {
    FileSink* fileSink = dynamic_cast<FileSink*>(m_output.get());
    if (fileSink && fileSink->File().Committed()) m_output.reset();
  }
  // The sink is made on first need and kept until it is dropped. A file target wins, then the
  // caller's buffer, then the core's own; the setters keep at most one of the first two set.
  if (!m_output) {
    if (!m_outputFile.empty())
      m_output.reset(new FileSink(m_outputFile));
    else
      m_output.reset(new MemorySink(m_callerBuffer ? *m_callerBuffer : m_outputBuffer));
  }
  if (fresh) m_output->Clear();
  return *m_output;
}

void PDFCore::ClearOutput() {
  // SaveChangesIncrementally calls this while handling another exception, so a failure to empty
  // the output must not replace that one.
  try {
    if (m_output) m_output->Clear();
  } catch (const OutputError&) {
    m_output.reset();  // a file that cannot even be emptied is dropped
  }
}

void PDFCore::DropOutput() { m_output.reset(); }

void PDFCore::CheckOutputNotPending() {
  // Once a signature is prepared or the changes are saved, the current sink holds bytes that are
  // still to be used, so the target must not change under them.
  if (m_signaturePrepared || m_changesSaved) HandleError(ERR_STATE_CONFLICT, L"");
}

// Dropping the sink makes the next Output build one for the new target. The file is not opened
// here, so an unusable path shows only at the save.
void PDFCore::SetOutputFile(std::wstring path) {
  m_logger->Info(L"Entering <SetOutputFile>");
  CheckOutputNotPending();
  DropOutput();
  m_outputFile = FileUtils::NarrowPath(path);
  m_callerBuffer = nullptr;
}

// The buffer is borrowed: it must live until Close, another target or the end of the core. Null
// selects the core's own buffer.
void PDFCore::SetOutputBuffer(std::vector<unsigned char>* buffer) {
  m_logger->Info(L"Entering <SetOutputBuffer>");
  CheckOutputNotPending();
  DropOutput();
  m_outputFile.clear();
  m_callerBuffer = buffer;
}

// Also forgets a file target, since SetOutputBuffer empties m_outputFile, and is refused in the
// same states.
void PDFCore::ClearOutputTarget() { SetOutputBuffer(nullptr); }

// ---------------------------------------------------------- document

int PDFCore::Document_GetTotalRevisionCount() {
  m_logger->Info(L"Entering <GetTotalRevisionCount>");
  RequireDocument();
  return m_pdfDoc->GetTotalRevisionCount();
}

int PDFCore::Document_GetPageCount() {
  m_logger->Info(L"Entering <GetPageCount>");
  RequireDocument();
  return m_pdfDoc->GetPageCount();
}

int PDFCore::Document_GetFileSize() {
  m_logger->Info(L"Entering <GetFileSize>");
  RequireDocument();
  std::istream& in = *m_inputStream;
  // The stream is shared with the document, so its position is saved and restored. clear() comes
  // first because tellg gives -1 on a stream that an earlier read left in a failed state.
  in.clear();
  const std::streampos position = in.tellg();
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  in.seekg(position);
  return static_cast<int>(size);
}

std::vector<unsigned char> PDFCore::Document_GetRawBytes() {
  m_logger->Info(L"Entering <GetRawBytes>");
  RequireDocument();
  std::istream& in = *m_inputStream;
  in.clear();
  const std::streampos position = in.tellg();
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  in.seekg(0, std::ios::beg);
  std::vector<unsigned char> bytes(static_cast<size_t>(size > 0 ? size : 0));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A short read returns what arrived, without a tail of zeros. It also sets the end and fail
  // flags, which clear() has to remove before the position can be restored.
  bytes.resize(static_cast<size_t>(in.gcount()));
  in.clear();
  in.seekg(position);
  return bytes;
}

void PDFCore::Document_ReadRawBytes(uint64_t offset, uint64_t length,
                                    const std::function<void(const unsigned char*, size_t)>& sink) {
  m_logger->Info(L"Entering <ReadRawBytes>");
  RequireDocument();
  const uint64_t size = InputSize();
  // Written as a subtraction so that a huge length cannot wrap round. In an input of 100 bytes,
  // offset 90 with length 10 passes and with 11 fails, because 11 exceeds 100 - 90.
  if (offset > size || length > size - offset)
    HandleError(ERR_GENERAL, L"Bytes " + std::to_wstring(offset) + L"+" + std::to_wstring(length) +
                                 L" are not in the input of " + std::to_wstring(size) + L" bytes");
  std::istream& in = *m_inputStream;
  in.clear();
  const std::streampos position = in.tellg();
  Guarded(L"Unknown exception occured", [&] { ReadInput(offset, length, sink); });
  in.clear();
  in.seekg(position);
}

// ---------------------------------------------------------- geometry

namespace {

enum class PageMeasure { Width, Height, UserUnit };

double MeasurePage(PDFCore& core, PDFDoc& doc, int page, PageMeasure measure) {
  if (page < 1 || page > doc.GetPageCount())
    core.HandleError(ERR_BAD_ARGUMENT, L"Page number is out of bounds");
  PDFPage* pageObj = doc.GetPage(page, -1);
  if (!pageObj) core.HandleError(ERR_GENERAL, L"Retrieve Page object failed");
  // One user unit in millimetres: a UserUnit of 1 gives 25.4 / 72, about 0.3528.
  if (measure == PageMeasure::UserUnit) return pageObj->GetUserUnitValue() * (1.0 / 72.0) * 25.4;
  // The size is the difference of the crop box corners, so its origin does not matter: [10 20 605
  // 862] is 595 wide and 842 high.
  PDFArray* box = pageObj->GetCropBox(true);
  if (!box) core.HandleError(ERR_GENERAL, L"Retrieve Page CropBox failed");
  if (!box->IsRectangle()) core.HandleError(ERR_MALFORMED_PDF, L"CropBox have to be a rectangle!");
  return measure == PageMeasure::Width ? box->RectGetURX() - box->RectGetLLX()
                                       : box->RectGetURY() - box->RectGetLLY();
}

}  // namespace

// The width is in user units; multiplied by GetPageUserUnitSizeInMetrics for the same page it
// gives millimetres, for example 595 * 0.3528, about 209.9.
double PDFCore::GetPageWidth(int page) {
  m_logger->Info(L"Entering <GetPageWidth>");
  RequireDocument();
  return Guarded(L"Unknown exception occured",
                 [&] { return MeasurePage(*this, *m_pdfDoc, page, PageMeasure::Width); });
}

double PDFCore::GetPageHeight(int page) {
  m_logger->Info(L"Entering <GetPageHeight>");
  RequireDocument();
  return Guarded(L"Unknown exception occured",
                 [&] { return MeasurePage(*this, *m_pdfDoc, page, PageMeasure::Height); });
}

double PDFCore::GetPageUserUnitSizeInMetrics(int page) {
  m_logger->Info(L"Entering <GetPageUserUnitSizeInMetrics>");
  RequireDocument();
  return Guarded(L"Unknown exception occured",
                 [&] { return MeasurePage(*this, *m_pdfDoc, page, PageMeasure::UserUnit); });
}

// ---------------------------------------------------------- settings

namespace {

// The label brings the opening bracket and this adds the closing one: "Reason set (" with the
// value "Approved" logs "Reason set (Approved)".
void LogSetting(Logger& logger, const wchar_t* label, const std::wstring& value) {
  if (logger.IsDebugEnabled()) logger.Debug(std::wstring(label) + value + L")");
}

}  // namespace

// Like the text settings below, it needs no open document and survives Close. The log takes the
// member, since the parameter has been moved from.
void PDFCore::PDFSig_SetName(std::wstring name) {
  m_pdfSig_name = std::move(name);
  LogSetting(*m_logger, L"Name set (", m_pdfSig_name);
}

void PDFCore::PDFSig_SetReason(std::wstring reason) {
  m_pdfSig_reason = std::move(reason);
  LogSetting(*m_logger, L"Reason set (", m_pdfSig_reason);
}

void PDFCore::PDFSig_SetLocation(std::wstring location) {
  m_pdfSig_location = std::move(location);
  LogSetting(*m_logger, L"Location set (", m_pdfSig_location);
}

void PDFCore::PDFSig_SetContactInfo(std::wstring contactInfo) {
  m_pdfSig_contactInfo = std::move(contactInfo);
  LogSetting(*m_logger, L"ContactInfo set (", m_pdfSig_contactInfo);
}

void PDFCore::PDFSig_SetDescription(std::wstring description) {
  m_pdfSig_description = std::move(description);
  LogSetting(*m_logger, L"Description set (", m_pdfSig_description);
}

namespace {

// The file a setting names, opened as a regular file of at most limit bytes; code 5 otherwise,
// with the file and, unless it is missing, the reason.
std::unique_ptr<jvo::NamedFile> OpenNamed(PDFCore& core, const wchar_t* what, const std::wstring& path,
                                          uint64_t limit) {
  // HandleError does not return, so callers get an opened file and need not test it.
  std::unique_ptr<jvo::NamedFile> file(new jvo::NamedFile(FileUtils::NarrowPath(path), limit));
  if (file->Error() == ENOENT) core.HandleError(ERR_FILE_NOT_FOUND, what + std::wstring(L" not found ") + Quoted(path));
  if (!*file)
    core.HandleError(ERR_FILE_NOT_FOUND,
                     what + std::wstring(L" cannot be read ") + Quoted(path) + L": " + Widen(file->Why()));
  return file;
}

}  // namespace

void PDFCore::PDFSig_SetFontFile(std::wstring path) {
  // A font that cannot draw the text is refused now, not when a signature is made with it.
  std::unique_ptr<jvo::NamedFile> file = OpenNamed(*this, L"Font file", path, FileUtils::kFontFileLimit);
  SharedBytes bytes;
  try {
    bytes = FileUtils::MapFile(path, *file);
  } catch (const std::exception&) {
    HandleError(ERR_FILE_NOT_FOUND, L"Font file cannot be read " + Quoted(path) + L": " + Widen(file->Why()));
  }
  // An empty string means that the font can be used. The bytes are local to this check; the
  // setting keeps only the path.
  const std::string why = PDFFontType0::Unusable(bytes);
  if (!why.empty()) {
    // Unlike HandleError, this puts the reason into the exception too, so the caller learns why
    // the font was refused. NarrowPath serves here as the conversion to UTF-8.
    const std::wstring information = L"Font file cannot be used " + Quoted(path) + L": " + Widen(why);
    if (m_logger->IsErrorEnabled())
      m_logger->Logf(Logger::eError, L"Error %d | Additional information: %ls", static_cast<int>(ERR_BAD_ARGUMENT),
                     information.c_str());
    throw PDFCoreException(FileUtils::NarrowPath(information), ERR_BAD_ARGUMENT);
  }
  // Reached only after the checks; a refused font leaves the earlier setting in place.
  m_pdfSig_fontFile = std::move(path);
  LogSetting(*m_logger, L"Font file set (", m_pdfSig_fontFile);
}

namespace {

// The bytes of an image file; a missing or refused file is code 5.
std::vector<unsigned char> LoadImage(PDFCore& core, const std::wstring& path) {
  // Stays outside the try: the PDFCoreException it throws is a std::exception too, and the handler
  // below would turn its "file not found" code into ERR_GENERAL.
  std::unique_ptr<jvo::NamedFile> file = OpenNamed(core, L"Image file", path, FileUtils::kImageFileLimit);
  try {
    return FileUtils::LoadFromFile(path, *file);
  } catch (PDFException& e) {
    core.HandlePDFException(e);
  } catch (const std::exception& e) {
    core.HandleArbitraryError(e);
  } catch (...) {
    core.HandleError(ERR_GENERAL, L"Unknown exception occured");
  }
}

}  // namespace

void PDFCore::PDFSig_SetSignatureImage(std::wstring path) {
  // Loaded into a local first, so a failure leaves the image that was set before.
  std::vector<unsigned char> bytes = LoadImage(*this, path);
  m_pdfSig_signatureImage = std::move(bytes);
  if (m_logger->IsDebugEnabled())
    m_logger->Logf(Logger::eDebug, L"Signature image set from file (filename: %ls, size: %d)",
                   path.c_str(), static_cast<int>(m_pdfSig_signatureImage.size()));
}

// The bytes are stored as they come; nothing is decoded at this point.
void PDFCore::PDFSig_SetSignatureImageFromMemory(std::vector<unsigned char> bytes) {
  m_pdfSig_signatureImage = std::move(bytes);
  if (m_logger->IsDebugEnabled())
    m_logger->Logf(Logger::eDebug, "Signature image set from memory (size: %d)",
                   static_cast<int>(m_pdfSig_signatureImage.size()));
}

void PDFCore::PDFSig_SetSignatureBackgroundImage(std::wstring path) {
  std::vector<unsigned char> bytes = LoadImage(*this, path);
  m_pdfSig_backgroundImage = std::move(bytes);
  if (m_logger->IsDebugEnabled())
    m_logger->Logf(Logger::eDebug,
                   L"Signature background image set from file (filename: %ls, size: %d)",
                   path.c_str(), static_cast<int>(m_pdfSig_backgroundImage.size()));
}

void PDFCore::PDFSig_SetSignatureBackgroundImageFromMemory(std::vector<unsigned char> bytes) {
  m_pdfSig_backgroundImage = std::move(bytes);
  if (m_logger->IsDebugEnabled())
    m_logger->Logf(Logger::eDebug, "Signature background image set from memory (size: %d)",
                   static_cast<int>(m_pdfSig_backgroundImage.size()));
}

void PDFCore::PDFSig_ClearSignatureImage() {
  m_pdfSig_signatureImage.clear();
  m_logger->Debug(L"Signature image cleared.");
}

void PDFCore::PDFSig_ClearSignatureBackgroundImage() {
  m_pdfSig_backgroundImage.clear();
  m_logger->Debug(L"Signature background image cleared.");
}

// The argument is ignored: whatever level is asked for, clNoChangesAllowed is stored.
void PDFCore::PDFSig_SetCertificationLevel(CertificationLevel) {
  m_pdfSig_certificationLevel = clNoChangesAllowed;
  m_logger->Debug(L"Certification level hardcoded to No changed allowed");
}

void PDFCore::PDFSig_SetAppearance(SignatureAppearance appearance) {
  // The unsigned cast folds two tests into one: a negative value becomes huge, -1 turning into
  // 4294967295, and fails together with those above saImage.
  if (static_cast<uint32_t>(appearance) > static_cast<uint32_t>(saImage))
    HandleError(ERR_BAD_ARGUMENT, L"PDFSig_SetAppearance");
  m_pdfSig_appearance = appearance;
  if (m_logger->IsDebugEnabled())
    m_logger->Logf(Logger::eDebug, "Appearance set (%d)", static_cast<int>(appearance));
}

void PDFCore::PDFSig_SetSignaturePage(int page) {
  if (!m_documentOpened) HandleError(ERR_NO_DOCUMENT, L"PDFSig_SetSignaturePage");
  // Pages count from 1, up to the number LoadDocument found. Set the page before the rectangle,
  // whose bounds are checked against the page chosen at that time.
  if (page < 1 || page > m_pageCount) HandleError(ERR_BAD_ARGUMENT, L"PDFSig_SetSignaturePage");
  m_pdfSig_signaturePage = page;
  if (m_logger->IsDebugEnabled()) m_logger->Logf(Logger::eDebug, "Signature page set (%d)", page);
}

// Mind the argument order, height before width. The rectangle is a corner and a size in user
// units, and its far edges must stay within the width and height of the chosen page: on a page 595
// wide, x 400 and width 200 reach 600 and are refused.
void PDFCore::PDFSig_SetRectangle(float x, float y, float height, float width) {
  m_logger->Info(L"Entering <PDFSig_SetRectangle>");
  RequireDocument();
  Guarded(L"Unknown exception occured", [&] {
    const float right = x + width;
    const float top = y + height;
    // Written so that a NaN fails.
    const bool inside = x >= 0 && y >= 0 &&
                        static_cast<double>(right) <= GetPageWidth(m_pdfSig_signaturePage) &&
                        static_cast<double>(top) <= GetPageHeight(m_pdfSig_signaturePage);
    if (!inside) HandleError(ERR_BAD_ARGUMENT, L"Signature rectangle out of bounds");
  });
  // Stored only after the check, so a refused rectangle leaves the old one in place.
  m_pdfSig_rectX = x;
  m_pdfSig_rectY = y;
  m_pdfSig_rectWidth = width;
  m_pdfSig_rectHeight = height;
  if (m_logger->IsDebugEnabled()) {
    auto number = [](float v) { return jvo::FormatDoubleW(v, std::chars_format::fixed, 6); };
    m_logger->Debug(L"Signature rectangle set (x:" + number(x) + L", y:" + number(y) + L", h:" + number(height) +
                    L", w:" + number(width) + L")");
  }
}

time_t PDFCore::PDFSig_GetM() {
  m_logger->Info(L"Entering <PDFSig_GetM>");
  RequireDocument();
  // The time belongs to a prepared signature, so asking without one is an error and not an old
  // value.
  if (!m_signaturePrepared) HandleError(ERR_NOT_PREPARED, L"");
  return m_pdfSig_M;
}

void PDFCore::ModifyPDFAMetadata() {
  m_logger->Info(L"Entering<ModifyPDFAMetadata>");
  RequireDocument();
  // Has to come before a signature is prepared or the changes are saved: an output already written
  // would lack the new metadata.
  if (m_signaturePrepared || m_changesSaved) HandleError(ERR_STATE_CONFLICT, L"");
  Guarded(L"Unknown exception occured", [&] { m_pdfDoc->ModifyPDFAMetadata(); });
}

}  // namespace JVOPDFCoreLib
