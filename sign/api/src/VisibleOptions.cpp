// Visible signature and page options of the JVOPDF_ interface.
#include <string>
#include <vector>

#include "Messages.h"
#include "ThreadState.h"
#include "Velmark.h"
#include "jvo/api/JVOPDF.h"
#include "jvo/pdf/PDFCore.h"
#include "jvo/pdf/SignatureAppearance.h"

using JVOPDFCoreLib::PDFCore;
using JVOPDFCoreLib::PDFCoreException;
using namespace VelmarkPrivat;

namespace {

// Ends a call on a bad argument: the text goes to the error log and the result is
// JVOPDF_E_INVALIDARG, so a check can refuse in a single return statement. The page, font and
// missing-character functions below use it for their null pointers too.
long refuseVisible(const char* name, const std::wstring& text) {
  log(LogError, text);
  return logReturn(name, JVOPDF_E_INVALIDARG);
}

// Keeps the wording of a rectangle the same in the refusals and in the debug line. The height
// comes before the width in the text, so read the labels and not the position.
std::wstring rectangleText(const JVOPDF_Rectangle& r) {
  return L"(x=" + Number(r.x) + L", y=" + Number(r.y) + L", height=" + Number(r.height) + L", width=" +
         Number(r.width) + L")";
}

// Indexed by options.type: 0 is text, 1 is image, 2 is both. withText and withImage in
// JVOPDF_SetVisibleSignatureOptions give the numbers the same meaning, so a change of order here
// has to be made there as well.
const PDFCore::SignatureAppearance kAppearance[] = {PDFCore::saText, PDFCore::saImage, PDFCore::saImageAndText};

// Whether the rectangle leaves room to draw the type in: millimetres in the units of the page
// when the document has it, else in points.
bool hasRoom(PDFCore& core, const ThreadState& s, const JVOPDF_VisibleSignatureOptions& options) {
  // With 1 the divisions at the end leave the width and height as the caller gave them, in points.
  double perUnit = 1;
  if (s.useMetricSystem) {
    // Millimetres per point, used while no file is open, when the page number is out of range or
    // when the core throws. A width of 127 mm then becomes 127 / (25.4 / 72) = 360 points.
    perUnit = 25.4 / 72;
    try {
      if (s.fileOpened) {
        const int count = core.Document_GetPageCount();
        const long long page = pageNumberOf(options.page, count);
        // A page outside 1..count keeps the default size instead of failing, because this function
        // only judges the room for the drawing. The range test also makes the narrowing to int
        // lossless.
        if (page >= 1 && page <= count) perUnit = core.GetPageUserUnitSizeInMetrics(static_cast<int>(page));
      }
    } catch (const PDFCoreException&) {
      // the signature refuses the page
    }
  }
  return JVOPDFCoreLib::VisibleSignatureAppearance::HasRoom(kAppearance[options.type],
                                                             options.signatureRectangle.width / perUnit,
                                                             options.signatureRectangle.height / perUnit);
}

}  // namespace

extern "C" {

// Works in three steps: check every argument, hand the values to the core, then remember the
// record. A refused argument returns before the core or the stored record is touched, so an
// earlier selection stays in force. The room check uses the metric setting and the open file as
// they are at the time of this call.
long JVOPDF_SetVisibleSignatureOptions(JVOPDF_VisibleSignatureOptions options) {
  static const char kName[] = "JVOPDF_SetVisibleSignatureOptions";
  return Guarded(kName, JVOPDF_E_INTERNAL, [&] {
    ThreadState& s = threadState();
    logEnter(kName);
    PDFCore* core = requireCore();
    if (!core) return logReturn(kName, JVOPDF_E_NOT_INITIALIZED);
    // Has to come before hasRoom and PDFSig_SetAppearance, since both take their value from
    // kAppearance with this number as the index.
    if (options.type > 2)
      return refuseVisible(kName, L"Bad parameter. type contains bad value: " + Quoted(options.type));
    const bool withText = options.type == 0 || options.type == 2;
    const bool withImage = options.type == 1 || options.type == 2;
    // Only a null pointer is refused, and only for the types that draw text. A type 1 record may
    // leave the description null, as it is not read for that type.
    if (withText && !options.description)
      return refuseVisible(kName, L"Visible signature with text set, but text not set.");
    // Written so that a NaN is refused too.
    if (!(options.signatureRectangle.width >= 0) || !(options.signatureRectangle.height >= 0))
      return refuseVisible(kName, L"Invalid custom position. " + rectangleText(options.signatureRectangle));
    // Runs after the sign and NaN test, so the sizes that reach the division are zero or more.
    if (!hasRoom(*core, s, options))
      return refuseVisible(kName, L"Signature rectangle too small. " + rectangleText(options.signatureRectangle));
    // A text-only record skips these checks, so its signatureImage fields can hold anything,
    // including a file kind with a null name. Later code must not rely on them unless withImage is
    // true.
    if (withImage) {
      if (options.signatureImage == JVOPDF_idtFile) {
        if (!options.signatureImageFilename)
          return refuseVisible(kName, L"Visible signature with image set, but image path not set");
      } else if (options.signatureImage == JVOPDF_idtMemory) {
        if (!options.signatureImageMemory || options.signatureImageMemorySize == 0)
          return refuseVisible(kName, L"Visible signature with image set, but image array not set");
      } else {
        return refuseVisible(kName, L"Visibile signature with image set, but signatureImage == idtNone.");
      }
    }
    // The background does not depend on the type: it is checked, and later handed over, for
    // text-only records as well.
    if (options.backgroundImage == JVOPDF_idtFile && !options.backgroundImageFilename)
      return refuseVisible(kName, L"Background image chosen, but path not set");
    if (options.backgroundImage == JVOPDF_idtMemory &&
        (!options.backgroundImageMemory || options.backgroundImageMemorySize == 0))
      return refuseVisible(kName, L"Background image from array chosen, but array not set");

    if (isLogEnabled(LogDebug)) {
      std::wstring line = L"Parameters:type = " + std::to_wstring(options.type) + L", page = " +
                          std::to_wstring(options.page) + L", backgroundImage = " +
                          std::to_wstring(options.backgroundImage);
      if (options.backgroundImage == JVOPDF_idtFile)
        line += std::wstring(L", backgroundImageFilename = ") + options.backgroundImageFilename;
      if (options.backgroundImage == JVOPDF_idtMemory)
        line += L", backgroundImageMemorySize = " + std::to_wstring(options.backgroundImageMemorySize);
      if (withText)
        line += std::wstring(L", description = ") + (options.description ? options.description : L"NULL");
      line += L", signatureRectangle = " + rectangleText(options.signatureRectangle) + L", signatureImage = " +
              std::to_wstring(options.signatureImage);
      // The name is tested again because a text-only record reaches this point with its image
      // fields unchecked, and appending a null pointer to a wstring is undefined. The background
      // name above needs no such test, as a null one has already been refused.
      if (options.signatureImage == JVOPDF_idtFile && options.signatureImageFilename)
        line += std::wstring(L", signatureImageFilename = ") + options.signatureImageFilename;
      if (options.signatureImage == JVOPDF_idtMemory)
        line += L", signatureImageMemorySize = " + std::to_wstring(options.signatureImageMemorySize);
      log(LogDebug, line);
    }

    // Cleared before the first change to the core. If one of the setters throws, the core may hold
    // a mix of the old and the new record, and the flag then stays false.
    s.visibleSignatureOptionsSelected = false;
    try {
      core->PDFSig_SetAppearance(kAppearance[options.type]);
      // The core keeps what it is given until it is replaced: what this record does not give is
      // cleared, so that nothing of an earlier record is drawn.
      if (options.backgroundImage == JVOPDF_idtFile) {
        core->PDFSig_SetSignatureBackgroundImage(options.backgroundImageFilename);
      } else if (options.backgroundImage == JVOPDF_idtMemory) {
        // The vector copies the caller's bytes, so the core receives a buffer that does not depend
        // on the caller's memory.
        core->PDFSig_SetSignatureBackgroundImageFromMemory(std::vector<unsigned char>(
            options.backgroundImageMemory, options.backgroundImageMemory + options.backgroundImageMemorySize));
      } else {
        core->PDFSig_ClearSignatureBackgroundImage();
      }
      core->PDFSig_SetDescription(withText ? options.description : L"");
      if (!withImage) {
        core->PDFSig_ClearSignatureImage();
      } else if (options.signatureImage == JVOPDF_idtFile) {
        core->PDFSig_SetSignatureImage(options.signatureImageFilename);
      } else {
        core->PDFSig_SetSignatureImageFromMemory(std::vector<unsigned char>(
            options.signatureImageMemory, options.signatureImageMemory + options.signatureImageMemorySize));
      }
    } catch (const PDFCoreException& e) {
      log(LogError, CoreFailure(L"PDFCore raised exception during setting visible signature parameters.", e));
      // The core's complaint about a bad argument is reported as the caller's error, with
      // JVOPDF_E_INTERNAL as the result for the rest.
      return logReturn(kName,
                       CoreResultOf(e, {{JVOPDFCoreLib::ERR_BAD_ARGUMENT, JVOPDF_E_INVALIDARG}}, JVOPDF_E_INTERNAL));
    }

    s.visibleOpts = options;
    // The pointers belong to the caller and may dangle once this call returns, so none is kept.
    // The image kinds and memory sizes do stay in the record: a nonzero size here does not mean
    // that there is data to read.
    s.visibleOpts.backgroundImageFilename = nullptr;
    s.visibleOpts.backgroundImageMemory = nullptr;
    s.visibleOpts.description = nullptr;
    s.visibleOpts.signatureImageFilename = nullptr;
    s.visibleOpts.signatureImageMemory = nullptr;
    s.visibleSignatureOptionsSelected = true;
    return logReturn(kName, JVOPDF_OK);
  });
}

// Needs no core, so it can be called before there is one. The setting decides the unit in which
// hasRoom reads the rectangle and in which JVOPDF_GetPageDimension reports sizes.
long JVOPDF_SetUseMetricSystem(int useMetricSystem) {
  static const char kName[] = "JVOPDF_SetUseMetricSystem";
  return Guarded(kName, JVOPDF_E_INTERNAL, [&] {
    logEnter(kName);
    threadState().useMetricSystem = useMetricSystem;
    return logReturn(kName, JVOPDF_OK);
  });
}

long JVOPDF_GetPageCount(int* pageCount) {
  static const char kName[] = "JVOPDF_GetPageCount";
  return Guarded(kName, JVOPDF_E_INTERNAL, [&] {
    logEnter(kName);
    PDFCore* core = requireCore();
    if (!core) return logReturn(kName, JVOPDF_E_NOT_INITIALIZED);
    if (!pageCount) return refuseVisible(kName, L"Bad parameter. pageCount == NULL.");
    if (!threadState().fileOpened) {
      log(LogError, L"No file opened");
      return logReturn(kName, JVOPDF_E_NO_FILE);
    }
    // If the core throws, the assignment does not take place and the caller's variable keeps its
    // value.
    try {
      *pageCount = core->Document_GetPageCount();
    } catch (const PDFCoreException& e) {
      log(LogError, CoreFailure(L"PDFCore raised exception during retrieving page count.", e));
      return logReturn(kName, JVOPDF_E_INTERNAL);
    }
    return logReturn(kName, JVOPDF_OK);
  });
}

// Both results are written together after the last core call that can throw, so on a failure
// neither variable changes.
long JVOPDF_GetPageDimension(int page, float* pWidth, float* pHeight) {
  static const char kName[] = "JVOPDF_GetPageDimension";
  return Guarded(kName, JVOPDF_E_INTERNAL, [&] {
    ThreadState& s = threadState();
    logEnter(kName);
    PDFCore* core = requireCore();
    if (!core) return logReturn(kName, JVOPDF_E_NOT_INITIALIZED);
    if (!pWidth || !pHeight) return refuseVisible(kName, L"Bad parameter. pWidth or pHeight == NULL.");
    if (!s.fileOpened) {
      log(LogError, L"No file opened");
      return logReturn(kName, JVOPDF_E_NO_FILE);
    }
    if (isLogEnabled(LogDebug)) log(LogDebug, L"Selected page number = " + std::to_wstring(page));
    try {
      const int count = core->Document_GetPageCount();
      const long long tried = pageNumberOf(page, count);
      // Pages count from 1. With a count of 0 every number is refused, as it is either below 1 or
      // above 0.
      if (tried < 1 || tried > count) {
        log(LogError, L"Page number out of bounds. Tried page number =" + std::to_wstring(tried) + L"/" +
                          std::to_wstring(count));
        return logReturn(kName, JVOPDF_E_PAGE);
      }
      const int number = static_cast<int>(tried);
      float width = static_cast<float>(core->GetPageWidth(number));
      float height = static_cast<float>(core->GetPageHeight(number));
      if (s.useMetricSystem) {
        // The factor is asked for each page because the size of a unit can differ between pages.
        // hasRoom divides by the same factor, while here it multiplies: 595.276 units of 1/72 inch
        // give about 210 mm.
        const double millimetres = core->GetPageUserUnitSizeInMetrics(number);
        width = static_cast<float>(static_cast<double>(width) * millimetres);
        height = static_cast<float>(static_cast<double>(height) * millimetres);
      }
      *pWidth = width;
      *pHeight = height;
    } catch (const PDFCoreException& e) {
      log(LogError, CoreFailure(L"PDFCore raised exception during retrieving page dimensions.", e));
      return logReturn(kName, JVOPDF_E_INTERNAL);
    }
    return logReturn(kName, JVOPDF_OK);
  });
}

long JVOPDF_SetFontFilename(const wchar_t* fontFilename) {
  static const char kName[] = "JVOPDF_SetFontFilename";
  return Guarded(kName, JVOPDF_E_INTERNAL, [&] {
    logEnter(kName);
    PDFCore* core = requireCore();
    if (!core) return logReturn(kName, JVOPDF_E_NOT_INITIALIZED);
    if (!fontFilename) return refuseVisible(kName, L"Bad parameter. fontFilename == NULL.");
    // Recorded before the core tries the font, so a refusal below does not take the name back.
    setFontFileName(fontFilename);
    try {
      core->PDFSig_SetFontFile(fontFilename);
    } catch (const PDFCoreException& e) {
      log(LogError, CoreFailure(L"PDFCore raised exception during setting Font filename.", e));
      // A font that cannot draw the text (the core's text names the file and why) is a bad value.
      return logReturn(kName, e.GetErrCode() == JVOPDFCoreLib::ERR_BAD_ARGUMENT ? JVOPDF_E_INVALIDARG
                                                                                   : JVOPDF_E_INTERNAL);
    }
    return logReturn(kName, JVOPDF_OK);
  });
}

long JVOPDF_GetVisibleSignatureMissingCharacters(wchar_t* buffer, unsigned int* bufferlen) {
  static const char kName[] = "JVOPDF_GetVisibleSignatureMissingCharacters";
  return Guarded(kName, JVOPDF_E_INTERNAL, [&] {
    logEnter(kName);
    PDFCore* core = requireCore();
    if (!core) return logReturn(kName, JVOPDF_E_NOT_INITIALIZED);
    if (!bufferlen) return refuseVisible(kName, L"Bad parameter. bufferlen == NULL!");
    // A null buffer is accepted only together with a length of 0, and that pair is passed on to
    // copyText.
    if (!buffer && *bufferlen != 0)
      return refuseVisible(kName, L"Bad parameter. buffer = NULL but bufferlen contains non-zero value " +
                                      Quoted(*bufferlen));
    const std::u32string& missing = core->PDFSig_GetMissingCharacters();
    // Converts element by element. Where wchar_t has 32 bits, as on Linux, each code point stays
    // one character, even those above U+FFFF.
    const std::wstring text(missing.begin(), missing.end());
    return copyText(kName, text.c_str(), buffer, bufferlen);
  });
}

// Does not test fileOpened itself, unlike the page functions: what the core throws, whatever its
// code, comes back as JVOPDF_E_INTERNAL, with the details in the log.
long JVOPDF_ModifyPDFAMetadata(void) {
  static const char kName[] = "JVOPDF_ModifyPDFAMetadata";
  return Guarded(kName, JVOPDF_E_INTERNAL, [&] {
    logEnter(kName);
    PDFCore* core = requireCore();
    if (!core) return logReturn(kName, JVOPDF_E_NOT_INITIALIZED);
    try {
      core->ModifyPDFAMetadata();
    } catch (const PDFCoreException& e) {
      log(LogError, CoreFailure(L"PDFCore raised exception while modifying PDF/A metadata.", e));
      return logReturn(kName, JVOPDF_E_INTERNAL);
    }
    return logReturn(kName, JVOPDF_OK);
  });
}

}  // extern "C"
