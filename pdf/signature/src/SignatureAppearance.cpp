/*
 * Builds the form objects that show a visible signature on a page: an optional background, a
 * signature image and a text. Check tests the settings and lays the text out with a temporary
 * font, adding no objects to the document, and keeps that layout. Build then creates nested forms,
 * the outer one drawing /FRM, which draws /n0 and /n2, with the visible content in /n2. Both go
 * through CheckSettings and LayOutText, so the same rules decide what is refused. Calling Check
 * first brings font and fitting refusals forward to a point where no form has been created yet.
 */
#include "jvo/pdf/SignatureAppearance.h"

#include <cmath>
#include <memory>

#include "jvo/pdf/ContentNumber.h"
#include "jvo/pdf/PDFArray.h"
#include "jvo/pdf/PDFDoc.h"
#include "jvo/pdf/PDFFont.h"
#include "jvo/pdf/PDFPage.h"
#include "jvo/pdf/PDFReferenceObj.h"
#include "jvo/pdf/PDFTextElement.h"
#include "jvo/pdf/PDFXObject.h"

namespace JVOPDFCoreLib {

namespace {

const double kMargin = 4;

enum Appearance { kText = 1, kImageAndText = 2, kImage = 3 };

// Makes a new object an indirect object of the document; the document owns it then.
template <typename T>
T* MakeIndirectForm(PDFDoc* doc, T* created) {
  // If CreateIndirectObj throws, the document has not taken the object and it is deleted here.
  std::unique_ptr<T> owner(created);
  doc->CreateIndirectObj(owner.get());
  return owner.release();
}

// Stores a new value object; deleted when the dictionary refuses it.
void Store(PDFDictionary* dict, const std::wstring& key, PDFObj* value, bool deleteReplaced) {
  try {
    dict->SetDictEntry(key, value, deleteReplaced);
  } catch (...) {
    delete value;
    throw;
  }
}

// ISO 32000-1 14.2: every procedure set, as readers before PDF 1.4 want it.
PDFArray* ProcSet() {
  auto* array = new PDFSingleTypeArray<PDFName, std::wstring>();
  for (const wchar_t* name : {L"PDF", L"Text", L"ImageB", L"ImageC", L"ImageI"}) array->Add(name);
  return array;
}

// /FormType 1 and the identity /Matrix of the inner forms.
void SetFormTypeAndMatrix(PDFFormXO* form) {
  form->SetFormType(1, true);
  form->SetMatrix(1, 0, 0, 1, 0, 0, true);
}

// The form's /Resources, a new one set when it has none.
PDFDictionary* Resources(PDFFormXO* form) {
  // Reusing an existing dictionary keeps entries already put there; replacing it would lose the
  // names the content refers to.
  if (PDFDictionary* existing = form->GetResources()) return existing;
  auto* resources = new PDFDictionary(0, 0, nullptr);
  try {
    form->SetResources(resources, false);
  } catch (...) {
    delete resources;
    throw;
  }
  return resources;
}

// Replaces any XObject entry and does not merge with it, so it suits only forms with no such
// entries yet. The returned pointer belongs to resources and is kept by the caller just to fill
// it.
PDFDictionary* NewXObjectDictionary(PDFDictionary* resources) {
  auto* xobjects = new PDFDictionary(0, 0, nullptr);
  Store(resources, L"XObject", xobjects, true);
  return xobjects;
}

void SetContent(PDFFormXO* form, const std::wstring& content) {
  form->SetDecodedData(content, form->GetDoc());
}

}  // namespace

VisibleSignatureAppearance::VisibleSignatureAppearance(PDFDoc* doc,
                                                       const SignatureAppearanceSettings& settings,
                                                       ErrorHandler onError, FileLoader loadFile)
    : m_doc(doc), m_settings(settings), m_onError(std::move(onError)), m_loadFile(std::move(loadFile)) {}

// Control never comes back from here, whether the handler throws or not. Callers depend on this:
// LayOutText uses the page pointer right after refusing a null one.
void VisibleSignatureAppearance::Refuse(e_errCodes code, const std::wstring& information) {
  if (m_onError) m_onError(code, information);
  // The handler must raise; should it return, the refusal is raised here.
  std::string text(information.begin(), information.end());
  throw PDFException(text, code, "VisibleSignatureAppearance", "Build", nullptr);
}

// Words carry a trailing space and line breaks are entries of their own. For "a", two spaces, "b",
// CR LF, "c" the result is "a ", "b ", kLineBreak, "c ": the second space finds nothing pending
// and adds no word.
std::vector<std::wstring> VisibleSignatureAppearance::SplitDescription(const std::wstring& text) {
  std::vector<std::wstring> words;
  std::wstring pending;
  auto flush = [&]() {
    if (pending.empty()) return;
    words.push_back(pending + L" ");
    pending.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c == L'\n' || c == L'\r') {
      flush();
      words.push_back(PDFTextElement::kLineBreak);
      if (c == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') ++i;  // CR LF: one break
    } else if (c == L' ') {
      flush();
    } else {
      pending += c;
    }
  }
  flush();
  return words;
}

const double VisibleSignatureAppearance::kSmallestReadableSize = 3;

bool VisibleSignatureAppearance::HasRoom(int appearance, double width, double height) {
  // A smaller box has no text size and gives the image no positive size.
  const double minWidth = appearance == kImageAndText ? 4 * kMargin : 2 * kMargin;
  // Infinite and NaN sizes are refused here, before any layout arithmetic uses them.
  return std::isfinite(width) && std::isfinite(height) && width > minWidth && height > 2 * kMargin;
}

void VisibleSignatureAppearance::CheckSettings() {
  const int type = m_settings.appearance;
  const bool hasImage = type == kImageAndText || type == kImage;
  const bool hasText = type == kText || type == kImageAndText;
  if (hasImage && m_settings.signatureImage.empty())
    Refuse(ERR_APPEARANCE_INCOMPLETE, L"Signature image missing");
  // A rectangle of four zeros counts as not set and gets its own error. This must come before
  // HasRoom, which would report it as too small.
  if (m_settings.rectX == 0 && m_settings.rectY == 0 && m_settings.rectWidth == 0 &&
      m_settings.rectHeight == 0)
    Refuse(ERR_APPEARANCE_INCOMPLETE, L"Signature rectangle missing");
  if (!HasRoom(type, m_settings.rectWidth, m_settings.rectHeight))
    Refuse(ERR_BAD_ARGUMENT, L"Signature rectangle too small");
  // The font file is required for text appearances even when the description is empty.
  if (hasText && m_settings.fontFile.empty()) Refuse(ERR_APPEARANCE_INCOMPLETE, L"Font file not set");
}

void VisibleSignatureAppearance::Check() {
  CheckSettings();
  const int type = m_settings.appearance;
  if ((type != kText && type != kImageAndText) || m_settings.description.empty()) return;
  // A font of no document: loaded for text, it measures without filling any dictionary.
  PDFFontType0 font(0, 0, nullptr);
  if (!font.LoadForText(m_loadFile(m_settings.fontFile))) Refuse(ERR_GENERAL, L"Font loading failed");
  // CreateBaseN2Object does the same before its layout, so the text is measured and drawn under
  // the same font rules.
  font.EnableFallback();
  std::shared_ptr<PDFTextElement> text = std::make_shared<PDFTextElement>();
  LayOutText(*text, &font);
  // The font is a local of this method and the element outlives it, so the pointer must be cleared
  // before the element is kept.
  text->m_font = nullptr;  // the font goes now; its face stays with the layout
  // Assigned only once the text has fitted; a refusal in LayOutText leaves the earlier layout in
  // place.
  m_laidOut = std::move(text);
}

void VisibleSignatureAppearance::LayOutText(PDFTextElement& text, PDFFontType0* font) {
  const int type = m_settings.appearance;
  const double width = m_settings.rectWidth, height = m_settings.rectHeight;
  PDFPage* page = m_doc->GetPage(m_settings.signaturePage, -1);
  if (!page) Refuse(ERR_GENERAL, L"Signature page not found");
  text.m_words = SplitDescription(m_settings.description);
  text.m_font = font;
  // Text beside an image takes the right half. For a box 200 by 50 that gives x = 104, width 100 -
  // 8 = 92 and height 50 - 8 = 42; text alone starts at x = 4 with width 192.
  text.m_x = type == kText ? kMargin : width / 2 + kMargin;
  text.m_y = kMargin;
  text.m_height = height - 2 * kMargin;
  text.m_width = (type == kText ? width : width / 2) - 2 * kMargin;
  // The font size is in the form's units, as the box is: /UserUnit scales
  // both alike, so words are measured unscaled (divided by the user unit
  // they would overrun the box on such pages).
  text.m_userUnit = 1;
  const double userUnit = page->GetUserUnitValue();
  // The limit is in points and the layout in form units. With a user unit of 2, 3 / 2 = 1.5 units
  // are 3 points on the page; a value of zero or less counts as 1.
  text.m_minReadableSize = kSmallestReadableSize / (userUnit > 0 ? userUnit : 1);
  // Searching for the font size again is skipped when everything the result depends on here is
  // unchanged. Comparing the doubles exactly works because both sides come from the same
  // expressions over the same settings.
  if (m_laidOut && m_laidOut->m_words == text.m_words && m_laidOut->m_width == text.m_width &&
      m_laidOut->m_height == text.m_height && m_laidOut->m_minReadableSize == text.m_minReadableSize)
    text.AdoptLayout(*m_laidOut);
  else
    text.AproximateMaxFontSize();
  // Tested for an adopted layout as well as for a new one.
  if (!text.FitsReadably())
    Refuse(ERR_BAD_ARGUMENT, L"Signature text does not fit the box at a readable size (" +
                                 FormatContentNumber(kSmallestReadableSize) + L" points or more): a box of " +
                                 FormatContentNumber(text.m_width) + L" by " + FormatContentNumber(text.m_height) +
                                 L" for " + std::to_wstring(m_settings.description.size()) + L" characters");
}

PDFFormXO* VisibleSignatureAppearance::Build() {
  // Repeated here because Build can be called without Check. It runs before the first object is
  // created, so bad settings leave the document unchanged.
  CheckSettings();
  const double width = m_settings.rectWidth, height = m_settings.rectHeight;

  PDFFormXO* form = MakeIndirectForm(m_doc, new PDFFormXO(0, 0, nullptr));
  // The name after the slash must match the key stored in the form's XObject dictionary below; the
  // same holds for /n0 and /n2 in the next form.
  SetContent(form, L"q 1 0 0 1 0 0 cm /FRM Do Q");
  form->SetBBox(0, 0, width, height, true);
  PDFDictionary* formResources = Resources(form);
  PDFDictionary* formXObjects = NewXObjectDictionary(formResources);
  Store(formResources, L"ProcSet", ProcSet(), true);

  PDFFormXO* frm = MakeIndirectForm(m_doc, new PDFFormXO(0, 0, nullptr));
  SetContent(frm, L"q 1 0 0 1 0 0 cm /n0 Do Q\nq 1 0 0 1 0 0 cm /n2 Do Q");
  frm->SetBBox(0, 0, width, height, true);
  SetFormTypeAndMatrix(frm);
  PDFDictionary* frmResources = Resources(frm);
  PDFDictionary* frmXObjects = NewXObjectDictionary(frmResources);
  Store(frmResources, L"ProcSet", ProcSet(), true);
  // A reference can only point to an indirect object, which MakeIndirectForm has already made of
  // frm.
  Store(formXObjects, L"FRM", PDFReferenceObj::CreateDirect(frm), true);

  PDFFormXO* n0 = MakeIndirectForm(m_doc, new PDFFormXO(0, 0, nullptr));
  SetContent(n0, L"% DSBlank\n");
  // This form draws nothing, its content being a comment, so its box is fixed and does not follow
  // the signature rectangle.
  n0->SetBBox(0, 0, 100, 100, true);
  SetFormTypeAndMatrix(n0);
  Store(Resources(n0), L"ProcSet", ProcSet(), true);

  PDFFormXO* n2 = CreateBaseN2Object();
  n2->SetBBox(0, 0, width, height, true);
  SetFormTypeAndMatrix(n2);
  // Goes through Resources and not a new dictionary, so whatever is already in the resources of n2
  // stays.
  Store(Resources(n2), L"ProcSet", ProcSet(), true);

  Store(frmXObjects, L"n0", PDFReferenceObj::CreateDirect(n0), true);
  Store(frmXObjects, L"n2", PDFReferenceObj::CreateDirect(n2), true);
  return form;
}

PDFFormXO* VisibleSignatureAppearance::CreateBaseN2Object() {
  const int type = m_settings.appearance;
  const double width = m_settings.rectWidth, height = m_settings.rectHeight;
  PDFFormXO* n2 = MakeIndirectForm(m_doc, new PDFFormXO(0, 0, nullptr));

  if (!m_settings.backgroundImage.empty()) {
    PDFImageXO* background = MakeIndirectForm(m_doc, new PDFImageXO(0, 0, nullptr));
    background->SetFilter(L"FlateDecode", true);
    background->LoadFromMemory(m_settings.backgroundImage);
    // An image fills the unit square in PDF, so the matrix width 0 0 height 0 0 stretches the
    // background over the whole box without keeping its proportions.
    background->WriteElement(n2, L"Im0", width, 0, 0, height, 0, 0);
  }

  if ((type == kImageAndText || type == kImage) && !m_settings.signatureImage.empty()) {
    PDFImageXO* image = MakeIndirectForm(m_doc, new PDFImageXO(0, 0, nullptr));
    image->SetFilter(L"FlateDecode", true);
    image->LoadFromMemory(m_settings.signatureImage);
    // Held as doubles so that the ratios below are not cut by integer division.
    const double iw = image->GetWidthValue();
    const double ih = image->GetHeightValue();
    // Fitted into the image area keeping its proportions, and centred there.
    const double areaWidth = (type == kImageAndText ? width / 2 : width) - 2 * kMargin;
    const double areaHeight = height - 2 * kMargin;
    double dw = areaWidth;
    double dh = ih / iw * areaWidth;
    // The width is tried first. In a 200 by 50 box with text, the area is 92 by 42; a 400 by 300
    // image would be 69 high, so the height decides: dh = 42, dw = 400 / 300 * 42 = 56, x = (92 -
    // 56) / 2 + 4 = 22 and y = 4.
    if (dh > areaHeight) {
      dw = iw / ih * areaHeight;
      dh = areaHeight;
    }
    const double x = (areaWidth - dw) * 0.5 + kMargin;
    const double y = (areaHeight - dh) * 0.5 + kMargin;
    image->WriteElement(n2, L"Im1", dw, 0, 0, dh, x, y);
  }

  if ((type == kText || type == kImageAndText) && !m_settings.description.empty()) {
    // Unlike the font in Check, this one belongs to the document, so it remains after the local
    // text element is gone.
    PDFFontType0* font = MakeIndirectForm(m_doc, new PDFFontType0(0, 0, nullptr));
    if (!font->LoadForText(m_loadFile(m_settings.fontFile)))
      Refuse(ERR_GENERAL, L"Font loading failed");
    font->EnableFallback();
    PDFTextElement text;
    LayOutText(text, font);
    text.WriteElement(n2, L"F1");
    // Taken from the element that was drawn, so the list is filled by Build and not by Check.
    m_missing = text.MissingCharacters();
  }
  return n2;
}

}  // namespace JVOPDFCoreLib
