// The visible appearance of a signature widget (text, image and text, image,
// over an optional background): a tree of form XObjects, images and an
// embedded font made as new indirect objects of the document.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "jvo/pdf/PDFException.h"
#include "jvo/pdf/PDFFilter.h"

namespace JVOPDFCoreLib {

class PDFDoc;
class PDFFontType0;
class PDFFormXO;
class PDFTextElement;

// The settings of the next signature that the appearance reads.
struct SignatureAppearanceSettings {
  int appearance = 0;  // 1 text, 2 image and text, 3 image
  float rectX = 0;
  float rectY = 0;
  float rectWidth = 0;
  float rectHeight = 0;
  int signaturePage = 1;  // its /UserUnit scales the text measurements
  std::wstring description;
  std::wstring fontFile;
  std::vector<unsigned char> signatureImage;   // JPEG, GIF or PNG file bytes
  std::vector<unsigned char> backgroundImage;  // empty: none
};

class VisibleSignatureAppearance {
 public:
  // Raises a refusal (code and information); it must not return.
  typedef std::function<void(e_errCodes code, const std::wstring& information)> ErrorHandler;

  // Reads the font file at a path; a failure throws.
  typedef std::function<SharedBytes(const std::wstring& path)> FileLoader;

  VisibleSignatureAppearance(PDFDoc* doc, const SignatureAppearanceSettings& settings,
                             ErrorHandler onError, FileLoader loadFile);

  // Checks the settings (code 19 for a missing image, rectangle or font file;
  // code 3 for a rectangle too small for its margins and for a text that fits
  // its box at no readable size), builds the form tree and returns the
  // appearance form for the widget's /AP /N. Decoding and layout failures are
  // PDFExceptions; objects made before a failure stay in the document.
  PDFFormXO* Build();
  // The refusals of Build that come before any image is decoded, the text laid
  // out with the font as Build lays it out; nothing is made in the document.
  void Check();
  // The text as Check laid it out (null without text); Build takes it instead of
  // laying the text out again when it is given one of the same settings and the
  // loader gives the same font bytes.
  const std::shared_ptr<PDFTextElement>& LaidOutText() const { return m_laidOut; }
  void UseLaidOutText(std::shared_ptr<PDFTextElement> laidOut) { m_laidOut = std::move(laidOut); }
  // Whether a rectangle leaves room inside the margins (4 on every side, 8
  // between image and text) for an appearance (1 text, 2 image and text, 3 image).
  static bool HasRoom(int appearance, double width, double height);
  // The smallest font size the text is drawn at, in points (the page's units
  // times its /UserUnit): a smaller text is refused.
  static const double kSmallestReadableSize;
  // The signature layer "n2": background, image and text.
  PDFFormXO* CreateBaseN2Object();
  // The characters of the text that no installed font draws, known once Build has drawn it.
  const std::u32string& MissingCharacters() const { return m_missing; }

  // Words each ending in one space, and line-break markers "\n ". Line feed,
  // carriage return and CR LF break lines; runs of spaces collapse.
  static std::vector<std::wstring> SplitDescription(const std::wstring& text);

 private:
  [[noreturn]] void Refuse(e_errCodes code, const std::wstring& information);
  void CheckSettings();
  // The description laid out with the font in the text area: the size searched, and a text
  // that fits no readable size refused.
  void LayOutText(PDFTextElement& text, PDFFontType0* font);

  PDFDoc* m_doc;
  const SignatureAppearanceSettings& m_settings;
  ErrorHandler m_onError;
  FileLoader m_loadFile;
  std::u32string m_missing;
  std::shared_ptr<PDFTextElement> m_laidOut;
};

}  // namespace JVOPDFCoreLib
