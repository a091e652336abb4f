// The text of visible signatures through JVOPDF_ and PnwSignPades, as its readers write it: names
// in every script drawn with the fonts of Debian desktops (font sets made by a fontconfig
// configuration that names only some font folders), each line judged against HarfBuzz's own
// shaping of it in the same font (hb-shape: glyphs and positions) and read back by pdftotext and
// mutool; the reading order of mixed right-to-left text against FriBidi; line breaks of text
// without blanks; CFF fonts chosen as the signature font, and fonts that cannot draw refused;
// characters that no font draws told to the caller; emoji.
#include <gtest/gtest.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <locale>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "ApiTestKit.h"
#include "PadesKit.h"
#include "jvo/api/JVOPDF.h"
#include "jvo/api/Pnw.h"
#include "jvo_testkit/PinDialog.h"
#include "jvo_testkit/TextJudges.h"

namespace visible_text_test {

using apitest::W;
using jvo_testkit::CodePoints;
using jvo_testkit::ReadFile;
using jvo_testkit::RecordingLog;
using jvo_testkit::RunCommand;
using jvo_testkit::RunOk;
using jvo_testkit::TracedGlyph;
using jvo_testkit::Words;

namespace {

const char kFreeSans[] = "/usr/share/fonts/truetype/freefont/FreeSans.ttf";
const JVOPDF_Rectangle kBox = {40.0f, 60.0f, 500.0f, 740.0f};

std::string Path(const std::string& name) { return padestest::Dir() + "/" + name; }

// The text in Unicode normal form C (ICU's), as text compares when readers give composed or
// decomposed characters.
std::string Nfc(const std::string& text) {
  std::vector<UChar> units;
  for (char32_t c : CodePoints(text)) {
    if (c > 0xFFFF) {
      units.push_back(static_cast<UChar>(U16_LEAD(c)));
      units.push_back(static_cast<UChar>(U16_TRAIL(c)));
    } else {
      units.push_back(static_cast<UChar>(c));
    }
  }
  UErrorCode error = U_ZERO_ERROR;
  const UNormalizer2* nfc = unorm2_getNFCInstance(&error);
  std::vector<UChar> out(units.size() * 3 + 8);
  const int32_t length =
      unorm2_normalize(nfc, units.data(), static_cast<int32_t>(units.size()), out.data(), static_cast<int32_t>(out.size()), &error);
  EXPECT_TRUE(U_SUCCESS(error));
  std::u32string composed;
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U16_NEXT(out.data(), i, length, c);
    composed += static_cast<char32_t>(c);
  }
  return jvo_testkit::Utf8(composed);
}

// The lines of a text that hold words, each as its words, in sorted order.
std::multiset<std::vector<std::string>> LinesOf(const std::string& text) {
  std::multiset<std::vector<std::string>> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!Words(line).empty()) lines.insert(Words(line));
  return lines;
}

// ---------------------------------------------------------------- signing

struct Signed {
  long rc = -1;
  std::string pdf;
  std::wstring missing;  // what the road tells of characters no font draws
};

// The two roads with a description and a font: JVOPDF_ (JVOPDF_SetFontFilename) and PnwSignPades
// (PnwSetPadesFont).
struct Road {
  const char* name;
  std::function<Signed(const std::wstring& description, const std::string& font, const std::string& out,
                       const JVOPDF_Rectangle& box)>
      sign;
};

std::vector<Road> Roads() {
  return {
      {"JVOPDF_",
       [](const std::wstring& description, const std::string& font, const std::string& out,
          const JVOPDF_Rectangle& box) {
         Signed s;
         EXPECT_EQ(JVOPDF_InitThread(), JVOPDF_OK);
         EXPECT_EQ(JVOPDF_SetFontFilename(W(font).c_str()), 0) << apitest::Utf8(apitest::LastError());
         EXPECT_EQ(JVOPDF_OpenFile(W(padestest::CopyOf(apitest::A4Pdf(), "visible-text-in.pdf")).c_str()), 0);
         EXPECT_EQ(padestest::SelectPkcs12Signer(), 0);
         EXPECT_EQ(padestest::SetSignature(JVOPDF_spPadesBES, 0, 1), 0);
         JVOPDF_VisibleSignatureOptions v{};
         v.type = 0;
         v.description = description.c_str();
         v.signatureRectangle = box;
         EXPECT_EQ(JVOPDF_SetVisibleSignatureOptions(v), 0);
         s.rc = padestest::SignToFile(out).rc;
         s.pdf = out;
         unsigned int length = 0;
         EXPECT_EQ(JVOPDF_GetVisibleSignatureMissingCharacters(nullptr, &length), JVOPDF_E_BUFFER);
         std::vector<wchar_t> text(length);
         EXPECT_EQ(JVOPDF_GetVisibleSignatureMissingCharacters(text.data(), &length), 0);
         s.missing = text.data();
         EXPECT_EQ(JVOPDF_CloseThread(), JVOPDF_OK);
         return s;
       }},
      {"PnwSignPades",
       [](const std::wstring& description, const std::string& font, const std::string& out,
          const JVOPDF_Rectangle& box) {
         Signed s;
         EXPECT_EQ(PnwInitializeLibrary(L""), 0);
         EXPECT_EQ(PnwSetPadesFont(W(font).c_str()), 0);
         CERTSTORE__* store = nullptr;
         EXPECT_EQ(PnwOpenMemCertStore(padestest::SignerPkcs12Base64().c_str(), L"heslo", &store), 0);
         const std::string pem = ReadFile(padestest::Signer().certPem);
         const std::string pdf64 = padestest::Base64(ReadFile(apitest::A4Pdf()));
         PnwPadesOptions o{};
         o.signatureOptions.signatureProfile = JVOPDF_spPadesBES;
         o.signatureOptions.certificatesIncludeOption = 1;
         o.signatureOptions.enableVisibleSignature = 1;
         o.page = 0;
         o.signatureRectangle = box;
         o.description = description.c_str();
         char* signed64 = nullptr;
         s.rc = PnwSignPades(&o, store, pem.c_str(), pdf64.c_str(), &signed64);
         if (s.rc == 0) jvo_testkit::WriteFile(out, padestest::Unbase64(padestest::Take(signed64)));
         s.pdf = out;
         wchar_t* missing = nullptr;
         EXPECT_EQ(PnwGetPadesMissingCharacters(&missing), 0);
         if (missing) s.missing = missing;
         PnwFreeBuffer(missing);
         EXPECT_EQ(PnwCloseCertStore(store), 0);
         EXPECT_EQ(PnwFinalizeLibrary(), 0);
         return s;
       }},
  };
}

// A job of a process of its own, with the fonts of a fontconfig configuration (fontconfig reads
// its configuration once per process): the test program run again on this test alone, which
// signs each description-<k>.txt of the job folder, in the box of description-<k>.box ("x y width
// height"), on both roads into <road>-<k>.pdf and <road>-<k>.missing.
TEST(VisibleTextJob, DISABLED_SignTheDescriptions) {
  const char* job = std::getenv("JVO_VISIBLE_TEXT_JOB");
  ASSERT_NE(job, nullptr);
  const std::string dir = job;
  for (int k = 0; jvo_testkit::FileExists(dir + "/description-" + std::to_string(k) + ".txt"); ++k) {
    const std::wstring description = W(ReadFile(dir + "/description-" + std::to_string(k) + ".txt"));
    std::istringstream numbers(ReadFile(dir + "/description-" + std::to_string(k) + ".box"));
    JVOPDF_Rectangle box{};
    numbers >> box.x >> box.y >> box.width >> box.height;
    for (const Road& road : Roads()) {
      const std::string name = dir + "/" + road.name + "-" + std::to_string(k);
      const Signed s = road.sign(description, kFreeSans, name + ".pdf", box);
      ASSERT_EQ(s.rc, 0) << road.name << ": " << apitest::Utf8(apitest::LastError());
      jvo_testkit::WriteFile(name + ".missing", apitest::Utf8(s.missing));
    }
  }
}

// The folders of fonts a Debian desktop may have, and a fontconfig configuration naming only them
// (the system's rules apply, and its caches serve).
struct FontSet {
  const char* name;
  std::vector<std::string> folders;
};

std::string FontconfigFile(const FontSet& set) {
  const std::string dir = Path(std::string("fontset-") + set.name);
  RunOk({"mkdir", "-p", dir + "/cache"});
  std::string conf = "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n";
  for (const std::string& folder : set.folders) conf += "  <dir>" + folder + "</dir>\n";
  conf += "  <cachedir>/var/cache/fontconfig</cachedir>\n  <cachedir>" + dir + "/cache</cachedir>\n";
  conf += "  <include ignore_missing=\"yes\">/etc/fonts/conf.d</include>\n</fontconfig>\n";
  jvo_testkit::WriteFile(dir + "/fonts.conf", conf);
  return dir + "/fonts.conf";
}

// Signs the descriptions on both roads in a process that sees only the font set's fonts; the
// signed files by road and description.
std::map<std::pair<std::string, size_t>, Signed> SignWithFonts(const FontSet& set,
                                                              const std::vector<std::string>& descriptions,
                                                              const std::vector<JVOPDF_Rectangle>& boxes) {
  const std::string dir = Path(std::string("job-") + set.name);
  RunOk({"mkdir", "-p", dir});
  for (size_t k = 0; k < descriptions.size(); ++k) {
    const std::string name = dir + "/description-" + std::to_string(k);
    jvo_testkit::WriteFile(name + ".txt", descriptions[k]);
    jvo_testkit::WriteFile(name + ".box", std::to_string(boxes[k].x) + " " + std::to_string(boxes[k].y) + " " +
                                              std::to_string(boxes[k].width) + " " + std::to_string(boxes[k].height));
  }
  jvo_testkit::CommandOptions options;
  options.env = {{"FONTCONFIG_FILE", FontconfigFile(set)}, {"JVO_VISIBLE_TEXT_JOB", dir}};
  const jvo_testkit::CommandResult run =
      RunCommand({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                  "--gtest_filter=VisibleTextJob.DISABLED_SignTheDescriptions"},
                 options);
  EXPECT_EQ(jvo_testkit::SanitizedExitCode(run), 0) << run.out << run.err;
  std::map<std::pair<std::string, size_t>, Signed> out;
  for (const char* road : {"JVOPDF_", "PnwSignPades"})
    for (size_t k = 0; k < descriptions.size(); ++k) {
      Signed& s = out[{road, k}];
      const std::string name = dir + "/" + road + "-" + std::to_string(k);
      s.rc = run.exitCode;
      s.pdf = name + ".pdf";
      s.missing = W(jvo_testkit::FileExists(name + ".missing") ? ReadFile(name + ".missing") : "");
    }
  return out;
}

// ---------------------------------------------------------- the judges

// The units per em of a face of a font file (its 'head' table).
double UnitsPerEm(const std::string& file, unsigned index) {
  static std::map<std::pair<std::string, unsigned>, double> known;
  const auto key = std::make_pair(file, index);
  if (known.count(key)) return known[key];
  const std::string font = ReadFile(file);
  auto u16 = [&](size_t at) { return static_cast<size_t>(static_cast<unsigned char>(font[at]) << 8 |
                                                         static_cast<unsigned char>(font[at + 1])); };
  auto u32 = [&](size_t at) { return u16(at) << 16 | u16(at + 2); };
  const size_t face = font.compare(0, 4, "ttcf") == 0 ? u32(12 + 4 * index) : 0;
  for (size_t t = 0; t < u16(face + 4); ++t)
    if (font.compare(face + 12 + 16 * t, 4, "head") == 0)
      return known[key] = static_cast<double>(u16(u32(face + 20 + 16 * t) + 18));
  ADD_FAILURE() << file << " has no head table";
  return 1000;
}

// The file and face index of an installed font by its PostScript name, in the fontconfig
// configuration given (empty: the system's).
std::pair<std::string, unsigned> FontFile(const std::string& postscriptName, const std::string& fontconfigFile) {
  static std::map<std::pair<std::string, std::string>, std::pair<std::string, unsigned>> known;
  const auto key = std::make_pair(postscriptName, fontconfigFile);
  if (known.count(key)) return known[key];
  jvo_testkit::CommandOptions options;
  if (!fontconfigFile.empty()) options.env = {{"FONTCONFIG_FILE", fontconfigFile}};
  std::istringstream lines(
      RunOk({"fc-list", ":postscriptname=" + postscriptName, "--format=%{file}\t%{index}\n"}, options).out);
  std::string line;
  std::getline(lines, line);
  const size_t tab = line.find('\t');
  EXPECT_NE(tab, std::string::npos) << "no installed font named " << postscriptName;
  if (tab == std::string::npos) return {"", 0};
  return known[key] = {line.substr(0, tab), static_cast<unsigned>(std::atoi(line.c_str() + tab + 1))};
}

// A font's PostScript name from an embedded font's name: without the subset tag.
std::string PostscriptName(const std::string& font) {
  return font.size() > 7 && font[6] == '+' ? font.substr(7) : font;
}

// The painted glyphs of a page by line, top down: a line is where its glyphs' origins lie, one
// font size apart.
std::vector<std::vector<TracedGlyph>> GlyphLines(const std::string& pdf) {
  std::vector<TracedGlyph> glyphs;
  for (const TracedGlyph& g : jvo_testkit::TracedGlyphs(pdf))
    if (g.visible) glyphs.push_back(g);
  std::vector<std::vector<TracedGlyph>> lines;
  if (glyphs.empty()) return lines;
  const double size = glyphs.front().size, top = glyphs.front().y;
  for (const TracedGlyph& g : glyphs) {
    const size_t line = static_cast<size_t>(std::lround((top - g.y) / size));
    if (lines.size() <= line) lines.resize(line + 1);
    lines[line].push_back(g);
  }
  return lines;
}

// hb-shape of a text in a face: glyph numbers and positions, and the glyph names it gives (those
// mutool shows for a font that has them).
struct HarfBuzzLine {
  std::vector<jvo_testkit::ShapedGlyph> glyphs;
  std::vector<std::string> names;
};

HarfBuzzLine Shape(const std::pair<std::string, unsigned>& file, const std::string& text, const std::string& language) {
  // Each text shaped once in the program: the roads and font sets draw the same lines.
  static std::map<std::tuple<std::string, unsigned, std::string, std::string>, HarfBuzzLine> shaped;
  const auto key = std::make_tuple(file.first, file.second, text, language);
  const auto known = shaped.find(key);
  if (known != shaped.end()) return known->second;
  HarfBuzzLine& line = shaped[key];
  line.glyphs = jvo_testkit::HbShape(file.first, file.second, text, language);
  std::vector<std::string> argv = {"hb-shape", "--font-file=" + file.first,
                                   "--face-index=" + std::to_string(file.second), "--no-positions", "--no-clusters",
                                   "--text=" + text};
  if (!language.empty()) argv.push_back("--language=" + language);
  std::string all = RunOk(argv).out;
  all = all.substr(1, all.find(']') - 1);
  std::istringstream parts(all);
  for (std::string name; std::getline(parts, name, '|');) line.names.push_back(name);
  EXPECT_EQ(line.names.size(), line.glyphs.size());
  return line;
}

// The line drawn as hb-shape shapes its text in the font: every glyph the document draws from
// the font is hb-shape's glyph at hb-shape's place (the line's origin is where most of them
// agree), or a blank glyph (the font's space) standing for characters that their own glyphs
// cannot; hb-shape's glyphs that the document does not draw are at most those it draws as
// outlines (of clusters of more glyphs than characters or of several glyphs right to left, and
// the marks without advance that end a cluster left to right).
void ExpectShapedAsHarfBuzz(const std::vector<TracedGlyph>& line, const std::string& text, const std::string& font,
                            const std::string& language, const std::pair<std::string, unsigned>& file) {
  SCOPED_TRACE(font);
  ASSERT_FALSE(file.first.empty());
  const double upem = UnitsPerEm(file.first, file.second);
  const HarfBuzzLine shaped = Shape(file, text, language);
  const HarfBuzzLine blank = Shape(file, " ", "");
  ASSERT_EQ(shaped.names.size(), shaped.glyphs.size());
  std::vector<TracedGlyph> drawn;
  for (const TracedGlyph& g : line)
    if (g.font == font) drawn.push_back(g);
  ASSERT_FALSE(drawn.empty());
  const double size = drawn.front().size, k = size / upem, tolerance = 0.02 * size;
  std::vector<double> x;
  double pen = 0;
  for (const auto& g : shaped.glyphs) {
    x.push_back(pen + g.dx);
    pen += g.ax;
  }
  auto same = [&](const TracedGlyph& t, size_t i) {
    return t.glyph == std::to_string(shaped.glyphs[i].glyph) || t.glyph == shaped.names[i];
  };
  auto isBlank = [&](const TracedGlyph& t) {
    return t.glyph == std::to_string(blank.glyphs[0].glyph) || t.glyph == blank.names[0];
  };
  // The baseline most glyphs lie on, and the line's origin most glyphs agree on.
  std::map<long, size_t> baselines;
  for (const TracedGlyph& t : drawn) ++baselines[std::lround(t.y * 10)];
  const double baseline =
      std::max_element(baselines.begin(), baselines.end(), [](auto& a, auto& b) { return a.second < b.second; })
          ->first /
      10.0;
  double offset = 0;
  size_t best = 0;
  for (const TracedGlyph& t : drawn)
    for (size_t i = 0; i < x.size(); ++i) {
      if (!same(t, i)) continue;
      const double candidate = t.x - x[i] * k;
      size_t agree = 0;
      for (const TracedGlyph& u : drawn)
        for (size_t j = 0; j < x.size(); ++j)
          if (same(u, j) && std::fabs(u.x - candidate - x[j] * k) < tolerance) {
            ++agree;
            break;
          }
      if (agree > best) {
        best = agree;
        offset = candidate;
      }
    }
  std::vector<bool> matched(x.size(), false);
  for (const TracedGlyph& t : drawn) {
    bool found = false;
    for (size_t i = 0; i < x.size() && !found; ++i)
      if (!matched[i] && same(t, i) && std::fabs(t.x - offset - x[i] * k) < tolerance &&
          std::fabs(t.y - baseline - shaped.glyphs[i].dy * k) < tolerance)
        matched[i] = found = true;
    EXPECT_TRUE(found || (isBlank(t) && t.character != " "))
        << "glyph " << t.glyph << " (" << t.character << ") at " << (t.x - offset) / k << " of " << text;
  }
  std::map<unsigned, std::vector<double>> advancesOf;  // each cluster's glyphs' advances
  for (const auto& g : shaped.glyphs) advancesOf[g.cluster].push_back(g.ax);
  const bool rightToLeft = shaped.glyphs.size() > 1 && shaped.glyphs.front().cluster > shaped.glyphs.back().cluster;
  const size_t characters = CodePoints(text).size();
  size_t outlined = 0, unmatched = 0;
  for (auto at = advancesOf.begin(); at != advancesOf.end(); ++at) {
    const unsigned end = std::next(at) == advancesOf.end() ? static_cast<unsigned>(characters) : std::next(at)->first;
    const size_t glyphs = at->second.size();
    if (glyphs > end - at->first || (rightToLeft && glyphs > 1)) {
      outlined += glyphs;
    } else if (!rightToLeft) {
      size_t shown = glyphs;
      while (shown > 1 && at->second[shown - 1] == 0) --shown;
      outlined += glyphs - shown;
    }
  }
  for (bool m : matched) unmatched += !m;
  EXPECT_LE(unmatched, outlined) << text;
}

// ------------------------------------------------------------ the names

const FontSet kDependency = {"dependency", {"/usr/share/fonts/truetype/freefont"}};
const FontSet kNoto = {"noto-core", {"/usr/share/fonts/truetype/freefont", "/usr/share/fonts/truetype/noto"}};
const FontSet kCjk = {"cjk-desktop", {"/usr/share/fonts/truetype/freefont", "/usr/share/fonts/opentype/noto"}};
const FontSet kRecommended = {"recommended",
                              {"/usr/share/fonts/truetype/freefont", "/usr/share/fonts/opentype/ipafont-gothic",
                               "/usr/share/fonts/truetype/wqy", "/usr/share/fonts/truetype/nanum"}};

// A name, the language the text is taken in, and the font drawing it (its PostScript name) with
// each font set, empty where none has its characters. The names are signed in two descriptions:
// Han beside kana is taken as Japanese, so the Chinese name is signed apart.
struct Name {
  const char* script;
  const char* text;
  const char* language;
  const char* fonts[4];  // dependency, noto-core, cjk-desktop, recommended
  size_t description = 0;
};

const Name kNames[] = {
    {"Arabic", "محمد علاء", "", {"FreeSerif", "NotoSansArabic-Regular", "FreeSerif", "FreeSerif"}},
    {"Hebrew", "דוד כהן", "", {"FreeSans", "FreeSans", "FreeSans", "FreeSans"}},
    {"Hindi", "अंकित शर्मा", "", {"FreeSans", "FreeSans", "FreeSans", "FreeSans"}},
    {"Bengali", "অমিত কৌশিক", "", {"FreeSans", "FreeSans", "FreeSans", "FreeSans"}},
    {"Tamil", "முருகன் கோபால்", "", {"FreeSerif", "NotoSansTamil-Regular", "FreeSerif", "FreeSerif"}},
    {"Thai", "สมชาย ใจดี", "", {"FreeSerif", "NotoSansThai-Regular", "FreeSerif", "FreeSerif"}},
    {"Japanese", "山田太郎 やまだ", "ja", {"", "", "NotoSansCJKjp-Regular", "IPAPGothic"}},
    {"Chinese", "张伟", "zh-cn", {"", "", "NotoSansCJKsc-Regular", "WenQuanYiZenHei"}, 1},
    {"Korean", "김민준", "ko", {"", "", "NotoSansCJKkr-Regular", "NanumGothic"}},
    {"Persian", "علی رضایی", "", {"FreeSerif", "NotoSansArabic-Regular", "FreeSerif", "FreeSerif"}},
    {"Urdu", "عمران خان", "", {"FreeSerif", "NotoSansArabic-Regular", "FreeSerif", "FreeSerif"}},
    {"Khmer", "សុខ ចាន់", "", {"", "NotoSansKhmer-Regular", "", ""}},
    {"Georgian", "ნინო ბერიძე", "", {"FreeSans", "FreeSans", "FreeSans", "FreeSans"}},
    {"Armenian", "Արամ Խաչատրյան", "", {"FreeSans", "FreeSans", "FreeSans", "FreeSans"}},
    {"Greek", "Νίκος Παπαδόπουλος", "", {"FreeSans", "FreeSans", "FreeSans", "FreeSans"}},
    {"Greek decomposed", "Νι\xCC\x81κος", "", {"FreeSans", "FreeSans", "FreeSans", "FreeSans"}},
    {"Vietnamese decomposed", "Nguye\xCC\x82\xCC\x83n Va\xCC\x86n", "", {"FreeSans", "FreeSans", "FreeSans", "FreeSans"}},
    {"Czech decomposed", "Pr\xCC\x8Ci\xCC\x81lis\xCC\x8C", "", {"FreeSans", "FreeSans", "FreeSans", "FreeSans"}},
};

// Every name on a line of its own, drawn with each font set: each line in the font the table
// names (or .notdef boxes where no font has its characters, which the caller is told), as
// hb-shape shapes it there, and the whole text read back as typed by poppler and mutool.
TEST(VisibleText, NamesOfEveryScriptDrawnAsHarfBuzzShapesThemWithTheFontsInstalled) {
  std::vector<std::string> descriptions(2);
  std::vector<std::vector<const Name*>> names(2);
  for (const Name& n : kNames) {
    std::string& d = descriptions[n.description];
    d += std::string(d.empty() ? "" : "\n") + n.text;
    names[n.description].push_back(&n);
  }
  const FontSet* sets[] = {&kDependency, &kNoto, &kCjk, &kRecommended};
  for (size_t s = 0; s < 4; ++s) {
    SCOPED_TRACE(sets[s]->name);
    const std::string fontconfig = FontconfigFile(*sets[s]);
    for (const auto& job : SignWithFonts(*sets[s], descriptions, {kBox, {40.0f, 600.0f, 200.0f, 40.0f}})) {
      SCOPED_TRACE(job.first.first);
      const Signed& signedFile = job.second;
      const std::string& description = descriptions[job.first.second];
      ASSERT_EQ(signedFile.rc, 0);
      if (s == 0) {
        EXPECT_EQ(padestest::PdfSig(signedFile.pdf).signatures.size(), 1u);
      }
      RunOk({"qpdf", "--check", signedFile.pdf});
      const std::vector<std::vector<TracedGlyph>> lines = GlyphLines(signedFile.pdf);
      ASSERT_EQ(lines.size(), names[job.first.second].size());
      std::u32string missing;
      for (size_t i = 0; i < lines.size(); ++i) {
        const Name& n = *names[job.first.second][i];
        SCOPED_TRACE(n.script);
        const std::string expected = n.fonts[s];
        if (expected.empty()) {
          for (char32_t c : CodePoints(n.text))
            if (c != U' ' && missing.find(c) == std::u32string::npos) missing += c;
          for (const TracedGlyph& g : lines[i]) EXPECT_TRUE(g.Notdef() || g.character == " ") << g.glyph;
          continue;
        }
        // The font the table names draws the line; any other only blanks.
        std::string drawing;
        for (const TracedGlyph& g : lines[i])
          if (PostscriptName(g.font) == expected)
            drawing = g.font;
          else
            EXPECT_TRUE(g.character == " " || g.glyph == "space") << g.font << " draws " << g.character;
        ASSERT_FALSE(drawing.empty()) << "not drawn with " << expected;
        ExpectShapedAsHarfBuzz(lines[i], n.text, drawing, n.language, FontFile(expected, fontconfig));
      }
      EXPECT_EQ(apitest::Utf8(signedFile.missing), jvo_testkit::Utf8(missing));
      // poppler takes the right-aligned lines for a column of their own, after the others.
      EXPECT_EQ(LinesOf(Nfc(jvo_testkit::PopplerText(signedFile.pdf))), LinesOf(Nfc(description)));
      EXPECT_EQ(Words(Nfc(jvo_testkit::MupdfText(signedFile.pdf))), Words(Nfc(description)));
      if (job.first.second == 0 && job.first.first == "JVOPDF_") {
        const std::string kept = std::string(JVO_TEST_LIBRARY_FOLDER) + "/artefacts";
        RunOk({"mkdir", "-p", kept});
        RunOk({"pdftoppm", "-png", "-r", "60", "-singlefile", signedFile.pdf,
               kept + "/visible-names-" + sets[s]->name + "-" + job.first.first});
      }
    }
  }
}

// Signs a description with the system's fonts on a road (in this process), the PDF's name
// "visible-<name>-<road>.pdf"; the painted glyphs by line.
struct Drawn {
  Signed signedFile;
  std::vector<std::vector<TracedGlyph>> lines;
  // The characters of a line, left to right as drawn.
  std::string Text(size_t line) const {
    std::vector<TracedGlyph> glyphs = lines[line];
    std::stable_sort(glyphs.begin(), glyphs.end(), [](const TracedGlyph& a, const TracedGlyph& b) { return a.x < b.x; });
    std::string text;
    for (const TracedGlyph& g : glyphs) text += g.character;
    return text;
  }
};

Drawn Draw(const Road& road, const std::string& name, const std::string& description, const JVOPDF_Rectangle& box,
           const std::string& font = kFreeSans) {
  Drawn d;
  d.signedFile = road.sign(W(description), font, Path("visible-" + name + "-" + road.name + ".pdf"), box);
  EXPECT_EQ(d.signedFile.rc, 0) << apitest::Utf8(apitest::LastError());
  if (d.signedFile.rc == 0) d.lines = GlyphLines(d.signedFile.pdf);
  return d;
}

// Digits and Latin inside right-to-left text are ordered as the Unicode bidirectional algorithm
// orders them (FriBidi's visual order, character by character), and the lines of a right-to-left
// paragraph end at the box's right edge (its margin 4 inside); a left-to-right one starts at the
// left edge.
TEST(VisibleText, RightToLeftLinesInTheBidirectionalOrderSetFlushRight) {
  const JVOPDF_Rectangle box = {40.0f, 500.0f, 400.0f, 120.0f};
  const std::vector<std::string> lines = {"\xD7\x93\xD7\x95\xD7\x93 \xD7\x9B\xD7\x94\xD7\x9F 2024 ID-77",
                                          "\xD9\x85\xD8\xAD\xD9\x85\xD8\xAF 2024 ID-77 (\xD9\x83\xD8\xA7\xD8\xAA\xD8\xA8)",
                                          "Jan Nov\xC3\xA1k 2024"};
  for (const Road& road : Roads()) {
    SCOPED_TRACE(road.name);
    const Drawn d = Draw(road, "bidi", lines[0] + "\n" + lines[1] + "\n" + lines[2], box);
    ASSERT_EQ(d.lines.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      SCOPED_TRACE(lines[i]);
      const std::u32string chars = CodePoints(lines[i]);
      std::u32string visual;
      for (int index : jvo_testkit::VisualToLogical(lines[i])) visual += chars[static_cast<size_t>(index)];
      EXPECT_EQ(d.Text(i), jvo_testkit::Utf8(visual));
      double left = 1e9, right = -1e9;
      for (const TracedGlyph& g : d.lines[i]) {
        left = std::min(left, g.x);
        right = std::max(right, g.x + g.advance * g.size);
      }
      // In the form's space: the box from 0 to its width.
      if (i < 2)
        EXPECT_NEAR(right, box.width - 4, 0.2);
      else
        EXPECT_NEAR(left, 4, 0.2);
    }
    // The readers order mixed lines their own way (and break words at the changes of
    // direction); every character comes back.
    std::multiset<char32_t> typed;
    for (char32_t c : CodePoints(lines[0] + lines[1] + lines[2]))
      if (c != U' ') typed.insert(c);
    for (const std::string& read : {jvo_testkit::PopplerText(d.signedFile.pdf), jvo_testkit::MupdfText(d.signedFile.pdf)}) {
      std::multiset<char32_t> got;
      for (const std::string& word : Words(read))
        for (char32_t c : CodePoints(word)) got.insert(c);
      EXPECT_EQ(got, typed);
    }
  }
}

// Text without blanks breaks where the Unicode line-breaking rules let it, before it is shrunk:
// Japanese into three or four lines at about 20 points (never before a closing mark), Thai
// between its words (ICU's dictionary), 2,000 CJK characters at a size that still fills the box;
// a 300-character Latin name over six lines or more.
TEST(VisibleText, TextWithoutBlanksBreaksWhereTheLineBreakingRulesAllow) {
  const JVOPDF_Rectangle box = {40.0f, 600.0f, 300.0f, 90.0f};
  const Road road = Roads()[0];
  // Japanese: 35 characters, a comma and a full stop among them.
  const std::string japanese =
      "\xE5\xB1\xB1\xE7\x94\xB0\xE5\xA4\xAA\xE9\x83\x8E\xE3\x81\xA8\xE7\x94\xB3\xE3\x81\x97\xE3\x81\xBE\xE3\x81"
      "\x99\xE3\x80\x82\xE6\x9D\xB1\xE4\xBA\xAC\xE9\x83\xBD\xE5\x8D\x83\xE4\xBB\xA3\xE7\x94\xB0\xE5\x8C\xBA\xE3"
      "\x80\x81\xE4\xB8\xB8\xE3\x81\xAE\xE5\x86\x85\xE4\xB8\x80\xE4\xB8\x81\xE7\x9B\xAE\xE3\x81\xAB\xE4\xBD\x8F"
      "\xE3\x82\x93\xE3\x81\xA7\xE3\x81\x84\xE3\x81\xBE\xE3\x81\x99\xE3\x80\x82\xE3\x82\x88\xE3\x82\x8D\xE3\x81"
      "\x97";
  ASSERT_EQ(CodePoints(japanese).size(), 35u);
  {
    const Drawn d = Draw(road, "japanese", japanese, box);
    EXPECT_GE(d.lines.size(), 3u);
    EXPECT_LE(d.lines.size(), 4u);
    EXPECT_GE(d.lines[0][0].size, 18);
    std::string joined;
    for (size_t i = 0; i < d.lines.size(); ++i) {
      const std::string line = d.Text(i);
      joined += line;
      EXPECT_NE(line.compare(0, 3, "\xE3\x80\x82"), 0) << line;  // 。
      EXPECT_NE(line.compare(0, 3, "\xE3\x80\x81"), 0) << line;  // 、
    }
    EXPECT_EQ(joined, japanese);
  }
  // Thai: names of animals, one word each, without blanks.
  const std::vector<std::string> words = {"\xE0\xB9\x81\xE0\xB8\xA1\xE0\xB8\xA7", "\xE0\xB8\xAB\xE0\xB8\xA1\xE0\xB8\xB2",
                                          "\xE0\xB8\x9B\xE0\xB8\xA5\xE0\xB8\xB2", "\xE0\xB8\x8A\xE0\xB9\x89\xE0\xB8\xB2\xE0\xB8\x87",
                                          "\xE0\xB8\xA1\xE0\xB9\x89\xE0\xB8\xB2", "\xE0\xB9\x84\xE0\xB8\x81\xE0\xB9\x88",
                                          "\xE0\xB9\x80\xE0\xB8\x9B\xE0\xB9\x87\xE0\xB8\x94", "\xE0\xB8\xA7\xE0\xB8\xB1\xE0\xB8\xA7",
                                          "\xE0\xB8\x84\xE0\xB8\xA7\xE0\xB8\xB2\xE0\xB8\xA2", "\xE0\xB9\x80\xE0\xB8\xAA\xE0\xB8\xB7\xE0\xB8\xAD",
                                          "\xE0\xB8\xA5\xE0\xB8\xB4\xE0\xB8\x87", "\xE0\xB8\xAB\xE0\xB8\xA1\xE0\xB8\xB9",
                                          "\xE0\xB9\x81\xE0\xB8\x9E\xE0\xB8\xB0", "\xE0\xB8\x81\xE0\xB8\x9A",
                                          "\xE0\xB8\x87\xE0\xB8\xB9", "\xE0\xB8\xAB\xE0\xB8\xA1\xE0\xB8\xB5"};
  std::string thai;
  std::set<size_t> ends;  // character counts where a word ends
  for (const std::string& w : words) {
    thai += w;
    ends.insert(CodePoints(thai).size());
  }
  ASSERT_GE(CodePoints(thai).size(), 50u);
  {
    const Drawn d = Draw(road, "thai", thai, box);
    EXPECT_GE(d.lines.size(), 2u);
    EXPECT_GT(d.lines[0][0].size, 11);
    size_t at = 0;
    std::string joined;
    for (size_t i = 0; i + 1 < d.lines.size(); ++i) {
      at += CodePoints(d.Text(i)).size();
      joined += d.Text(i);
      EXPECT_TRUE(ends.count(at)) << "a line ends inside a word: " << d.Text(i);
    }
    // Each line a word of its own for poppler.
    for (const std::string& read : {jvo_testkit::PopplerText(d.signedFile.pdf), jvo_testkit::MupdfText(d.signedFile.pdf)}) {
      std::string text;
      for (const std::string& word : Words(read)) text += word;
      EXPECT_EQ(text, thai);
    }
  }
  // 2,000 CJK characters.
  std::string many;
  for (int i = 0; i < 2000; ++i) many += jvo_testkit::Utf8(std::u32string(1, static_cast<char32_t>(0x4E00 + i % 500)));
  {
    const Drawn d = Draw(road, "many", many, box);
    EXPECT_GE(d.lines[0][0].size, 2.5);
    EXPECT_LT(static_cast<double>(d.lines.size()) * d.lines[0][0].size, box.height - 8);
  }
  // 300 characters of a Latin name: several lines, each inside the box.
  std::string latin;
  while (latin.size() < 300) latin += "Novakova ";
  latin.resize(300);
  {
    const Drawn d = Draw(road, "latin", latin, box);
    EXPECT_GE(d.lines.size(), 6u);
    for (const auto& line : d.lines)
      for (const TracedGlyph& g : line) EXPECT_LE(g.x + g.advance * g.size, box.width - 4 + 0.01);
    EXPECT_EQ(Words(jvo_testkit::PopplerText(d.signedFile.pdf)), Words(latin));
  }
}

// ------------------------------------------------------- ink in the box

// The signature's rectangle as pdftoppm renders it at 150 dpi, cut to the pixels that lie wholly
// inside it (the page is A4 or any other size pdfinfo gives): whether anything is drawn, and
// whether ink lies on its outer rows and columns (where a glyph the box clips ends).
struct BoxInk {
  bool any = false;
  bool edge = false;
};

BoxInk InkOfTheBox(const std::string& pdf, const JVOPDF_Rectangle& box) {
  std::istringstream info(RunOk({"pdfinfo", pdf}).out);
  info.imbue(std::locale::classic());
  double pageWidth = 0, pageHeight = 0;
  for (std::string line; std::getline(info, line);)
    if (line.compare(0, 10, "Page size:") == 0) {
      std::istringstream size(line.substr(10));
      size.imbue(std::locale::classic());
      std::string by;
      size >> pageWidth >> by >> pageHeight;
    }
  EXPECT_GT(pageHeight, 0);
  const double k = 150.0 / 72;
  const long left = static_cast<long>(std::ceil(box.x * k - 1e-6)),
             right = static_cast<long>(std::floor((box.x + box.width) * k + 1e-6));
  const long top = static_cast<long>(std::ceil((pageHeight - box.y - box.height) * k - 1e-6)),
             bottom = static_cast<long>(std::floor((pageHeight - box.y) * k + 1e-6));
  const std::string out = pdf + "-box";
  RunOk({"pdftoppm", "-r", "150", "-gray", "-singlefile", "-x", std::to_string(left), "-y", std::to_string(top), "-W",
         std::to_string(right - left), "-H", std::to_string(bottom - top), pdf, out});
  // A binary graymap: "P5", width, height, 255, then a byte per pixel.
  std::istringstream pgm(ReadFile(out + ".pgm"));
  std::string magic;
  size_t width = 0, height = 0, maximum = 0;
  pgm >> magic >> width >> height >> maximum;
  pgm.get();
  EXPECT_EQ(magic, "P5");
  EXPECT_EQ(width, static_cast<size_t>(right - left));
  EXPECT_EQ(height, static_cast<size_t>(bottom - top));
  std::string pixels(width * height, '\0');
  pgm.read(&pixels[0], static_cast<std::streamsize>(pixels.size()));
  BoxInk ink;
  for (size_t y = 0; y < height; ++y)
    for (size_t x = 0; x < width; ++x)
      if (static_cast<unsigned char>(pixels[y * width + x]) < 250) {
        ink.any = true;
        ink.edge = ink.edge || x == 0 || y == 0 || x + 1 == width || y + 1 == height;
      }
  return ink;
}

// Descenders, marks below and above the letters and final forms that reach below the baseline
// lie inside the rectangle (its outer pixels blank when pdftoppm renders it cut to the
// rectangle), on one line and on several; a name that reaches no further than today's lines
// keeps today's size; the text comes back as typed.
TEST(VisibleText, EveryGlyphsInkLiesInsideTheBox) {
  const JVOPDF_Rectangle box = {48.0f, 600.0f, 300.0f, 90.0f};
  const JVOPDF_Rectangle narrow = {48.0f, 600.0f, 180.0f, 90.0f};
  const JVOPDF_Rectangle tall = {48.0f, 600.0f, 500.0f, 120.0f};
  struct Case {
    const char* name;
    const char* text;
    JVOPDF_Rectangle box;
    size_t lines;  // at least
    double size;   // when it keeps the size of a line one size high
  } cases[] = {
      {"descenders", "\xC3\x81gypq", box, 1, 0},
      {"hebrew", "\xD7\x93\xD7\x95\xD7\x93 \xD7\x9B\xD7\x94\xD7\x9F", box, 1, 0},
      {"thai", "\xE0\xB8\x9B\xE0\xB8\xB9\xE0\xB9\x88\xE0\xB8\x8D\xE0\xB8\xB5\xE0\xB9\x88\xE0\xB8\x9B\xE0\xB8\xB8"
               "\xE0\xB9\x88\xE0\xB8\x99",
       box, 1, 0},
      {"devanagari", "\xE0\xA4\x95\xE0\xA5\x83\xE0\xA4\xB7\xE0\xA5\x8D\xE0\xA4\xA3", box, 1, 0},
      {"three lines", "\xC4\x8E" "ur\xC4\x8D" "ekov\xC3\xA1 \xC5\xBD" "ofie\nGrzegorz Brz\xC4\x99" "czyk\n"
                      "Gy\xC3\xB6rgy Sz\xC5\x91l\xC5\x91sy",
       tall, 3, 0},
      {"wrapped", "\xC4\x8E" "ur\xC4\x8D" "ekov\xC3\xA1 \xC5\xBD" "ofie Grzegorz Brz\xC4\x99" "czyszczykiewicz "
                  "Gy\xC3\xB6ngyi Sz\xC5\x91l\xC5\x91sy",
       narrow, 3, 0},
      {"no descenders", "Nov\xC3\xA1k", box, 1, 81.75},
  };
  for (const Road& road : Roads()) {
    SCOPED_TRACE(road.name);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const Drawn d = Draw(road, std::string("ink-") + c.name, c.text, c.box);
      if (d.lines.empty()) continue;
      EXPECT_GE(d.lines.size(), c.lines);
      if (c.size > 0) {
        EXPECT_EQ(d.lines[0][0].size, c.size);
      }
      const BoxInk ink = InkOfTheBox(d.signedFile.pdf, c.box);
      EXPECT_TRUE(ink.any);
      EXPECT_FALSE(ink.edge) << "a glyph is clipped at the box's edge (size " << d.lines[0][0].size << ")";
      EXPECT_EQ(Words(Nfc(jvo_testkit::PopplerText(d.signedFile.pdf))), Words(Nfc(c.text)));
      EXPECT_EQ(Words(Nfc(jvo_testkit::MupdfText(d.signedFile.pdf))), Words(Nfc(c.text)));
    }
  }
}

// The characters of a text that readers give back, blanks, joiners and direction marks (which
// readers drop or add) apart.
std::u32string ReadBack(const std::string& text) {
  std::u32string out;
  for (char32_t c : CodePoints(text))
    if (c != U' ' && c != U'\n' && c != U'\f' && c != 0x200D && !(c >= 0x202A && c <= 0x202E)) out += c;
  return out;
}

// The size of the description's font, as the signature layer sets it.
double FontSizeOf(const std::string& pdf) {
  const std::string qdf = RunOk({"qpdf", "--qdf", "--object-streams=disable", pdf, "-"}).out;
  const size_t at = qdf.find(" Tf\n");
  const size_t from = at == std::string::npos ? at : qdf.rfind(' ', at - 1);
  return from == std::string::npos ? 0 : std::atof(qdf.substr(from, at - from).c_str());
}

// A word without a break opportunity that does not fit the box's width at a readable size is
// broken between its grapheme clusters: 3,000 letters and 1,000 Arabic letters joined by ZWJ are
// drawn whole, every glyph inside the box, at 3 points or more, and read back; 100,000 letters,
// which fit no readable size, are refused as an invalid value with a log line that says so, and
// nothing is signed.
TEST(VisibleText, WordsWithoutABreakOpportunityBreakBetweenTheirClusters) {
  const JVOPDF_Rectangle box = {48.0f, 600.0f, 300.0f, 90.0f};
  auto repeated = [](const std::u32string& unit, size_t length) {
    std::u32string out;
    while (out.size() < length) out += unit;
    out.resize(length);
    return jvo_testkit::Utf8(out);
  };
  const std::string letters = repeated(U"P\u0159ibyslavsk\u00e1", 3000);
  std::u32string arabic;
  const std::u32string alphabet = U"\u0628\u062A\u062B\u062C\u062D\u062E\u0633\u0634\u0635\u0636\u0637\u0638\u0639"
                                  U"\u063A\u0641\u0642\u0643\u0644\u0645\u0646\u0647\u064A";
  for (size_t i = 0; i < 1000; ++i) arabic += std::u32string(i ? U"\u200D" : U"") + alphabet[i % alphabet.size()];
  struct Case {
    const char* name;
    std::string text;
    size_t glyphs;
  } cases[] = {{"letters", letters, 3000}, {"arabic", jvo_testkit::Utf8(arabic), 1000}};
  for (const Road& road : Roads()) {
    SCOPED_TRACE(road.name);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const Drawn d = Draw(road, std::string("unbroken-") + c.name, c.text, box);
      if (d.lines.empty()) continue;
      EXPECT_GT(d.lines.size(), 1u);
      EXPECT_GE(FontSizeOf(d.signedFile.pdf), 3);
      // Joined letters right to left are drawn as outlines and read from blank glyphs (a joiner
      // on one of its own).
      size_t glyphs = 0;
      for (const auto& line : d.lines)
        for (const TracedGlyph& g : line) glyphs += g.character != "\xE2\x80\x8D";
      EXPECT_EQ(glyphs, c.glyphs);
      const BoxInk ink = InkOfTheBox(d.signedFile.pdf, box);
      EXPECT_TRUE(ink.any);
      EXPECT_FALSE(ink.edge);
      const std::u32string typed = ReadBack(c.text);
      for (const std::string& read : {jvo_testkit::PopplerText(d.signedFile.pdf), jvo_testkit::MupdfText(d.signedFile.pdf)}) {
        EXPECT_EQ(ReadBack(read).size(), typed.size());
        EXPECT_TRUE(ReadBack(read) == typed);
      }
      EXPECT_EQ(padestest::PdfSig(d.signedFile.pdf).signatures.size(), 1u);
    }
    const std::string many = repeated(U"abcdefghij", 100000);
    RecordingLog::Clear();
    const std::string out = Path(std::string("unbroken-many-") + road.name + ".pdf");
    RunOk({"rm", "-f", out});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(road.sign(W(many), kFreeSans, out, box).rc, JVOPDF_E_INVALIDARG);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_NE(apitest::LastError().find(L"does not fit the box"), std::wstring::npos)
        << apitest::Utf8(apitest::LastError());
    EXPECT_FALSE(jvo_testkit::FileExists(out));
  }
}

// What cannot be drawn is refused before the card asks for its PIN, as an invalid value with a
// log line that says why: on the Pnw road a rectangle too small to draw in and a text that fits
// its box at no readable size; on JVOPDF_'s the rectangle when the options are set, and the text
// when the signature is asked for, without a prompt of its own.
TEST(VisibleText, WhatCannotBeDrawnIsRefusedBeforeThePinIsAsked) {
  padestest::PnwCard c("visible-refused", "Jan Novak");
  c.pin.SetAnswers({jvo_testkit::PinAnswer::Pin("1234")});
  const std::string pdf64 = padestest::Base64(ReadFile(apitest::A4Pdf()));
  const std::wstring many(100000, L'a');
  const JVOPDF_Rectangle box = {48.0f, 600.0f, 300.0f, 90.0f};
  struct Case {
    JVOPDF_Rectangle box;
    const std::wstring* text;
    const wchar_t* logged;
  };
  const std::wstring name = L"Jan Nov\u00e1k";
  const std::vector<Case> cases = {
      {{48, 600, 0, 0}, &name, L"Signature rectangle too small"},
      {{48, 600, 1, 1}, &name, L"Signature rectangle too small"},
      {{48, 600, 2, 2}, &name, L"Signature rectangle too small"},
      {{48, 600, 5, 5}, &name, L"Signature rectangle too small"},
      {{48, 600, 10, 3}, &name, L"Signature rectangle too small"},
      {{48, 600, 300, 0.5f}, &name, L"Signature rectangle too small"},
      {box, &many, L"does not fit the box"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(apitest::Utf8(k.logged));
    PnwPadesOptions o{};
    o.signatureOptions.signatureProfile = JVOPDF_spPadesBES;
    o.signatureOptions.certificatesIncludeOption = 1;
    o.signatureOptions.enableVisibleSignature = 1;
    o.signatureRectangle = k.box;
    o.description = k.text->c_str();
    char* out = nullptr;
    RecordingLog::Clear();
    EXPECT_EQ(PnwSignPades(&o, c.store, c.pem.c_str(), pdf64.c_str(), &out), JVOPDF_E_INVALIDARG);
    EXPECT_EQ(padestest::Take(out), "");
    EXPECT_NE(apitest::LastError().find(k.logged), std::wstring::npos) << apitest::Utf8(apitest::LastError());
    EXPECT_EQ(padestest::CountOf(c.pin.Calls(), "PINDialogP"), 0u);
  }
  const std::string der = ReadFile(c.holder.certDer);
  ASSERT_EQ(JVOPDF_ResetAllSignatureSettings(), 0);
  ASSERT_EQ(JVOPDF_OpenFile(W(apitest::A4Pdf()).c_str()), 0);
  JVOPDF_VisibleSignatureOptions v{};
  v.description = many.c_str();
  v.signatureRectangle = cases[4].box;
  RecordingLog::Clear();
  EXPECT_EQ(JVOPDF_SetVisibleSignatureOptions(v), JVOPDF_E_INVALIDARG);
  EXPECT_NE(apitest::LastError().find(L"Signature rectangle too small"), std::wstring::npos);
  v.signatureRectangle = box;
  ASSERT_EQ(JVOPDF_SetVisibleSignatureOptions(v), 0);
  ASSERT_EQ(JVOPDF_SetSignerCertificatePkcs11Store(JVOPDF_encodingDER, reinterpret_cast<const unsigned char*>(der.data()),
                                                   static_cast<unsigned>(der.size())),
            0);
  ASSERT_EQ(padestest::SetSignature(JVOPDF_spPadesBES, 0, 1), 0);
  const size_t prompts = padestest::CountOf(c.pin.Calls(), "PINDialogP");
  RecordingLog::Clear();
  EXPECT_EQ(padestest::SignToMemory().rc, JVOPDF_E_INVALIDARG);
  EXPECT_NE(apitest::LastError().find(L"does not fit the box"), std::wstring::npos) << apitest::Utf8(apitest::LastError());
  EXPECT_EQ(padestest::CountOf(c.pin.Calls(), "PINDialogP"), prompts);
}

// The pdffonts row of each embedded font: name, type, whether it is embedded, a subset and has a
// /ToUnicode map.
std::vector<std::vector<std::string>> FontRows(const std::string& pdf) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(RunOk({"pdffonts", pdf}).out);
  std::string line;
  std::getline(lines, line);
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    // name, type (it may hold blanks: "CID Type 0C"), encoding, emb, sub, uni, object, generation
    std::vector<std::string> cells = Words(line);
    if (cells.size() < 8) continue;
    std::string type;
    for (size_t i = 1; i + 6 < cells.size(); ++i) type += (type.empty() ? "" : " ") + cells[i];
    const size_t n = cells.size();
    rows.push_back({cells[0], type, cells[n - 5], cells[n - 4], cells[n - 3]});
  }
  return rows;
}

// A font of CFF outlines chosen for the text (an .otf, the first face of a CJK collection) is
// embedded as a CFF subset (/FontFile3 /CIDFontType0C) with a /ToUnicode map, drawn as hb-shape
// shapes the text in it, and read back.
TEST(VisibleText, CffFontsChosenForTheTextAreEmbeddedAsCffSubsets) {
  struct Case {
    const char* font;
    const char* postscript;
    const char* text;
    const char* language;
  } cases[] = {
      {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", "NotoSansCJKjp-Regular",
       "\xE5\xB1\xB1\xE7\x94\xB0\xE5\xA4\xAA\xE9\x83\x8E \xE3\x82\x84\xE3\x81\xBE\xE3\x81\xA0", "ja"},
      {"/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf", "NimbusSans-Regular",
       "Signed by Jan Nov\xC3\xA1k", ""},
  };
  const JVOPDF_Rectangle box = {40.0f, 600.0f, 360.0f, 60.0f};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.font);
    for (const Road& road : Roads()) {
      SCOPED_TRACE(road.name);
      const Drawn d = Draw(road, std::string("cff-") + c.postscript, c.text, box, c.font);
      ASSERT_EQ(d.lines.size(), 1u);
      const std::vector<std::vector<std::string>> fonts = FontRows(d.signedFile.pdf);
      ASSERT_EQ(fonts.size(), 1u);
      EXPECT_EQ(PostscriptName(fonts[0][0]), c.postscript);
      EXPECT_EQ(fonts[0][1] + " " + fonts[0][2] + " " + fonts[0][3] + " " + fonts[0][4], "CID Type 0C yes yes yes");
      RunOk({"qpdf", "--check", d.signedFile.pdf});
      ExpectShapedAsHarfBuzz(d.lines[0], c.text, d.lines[0][0].font, c.language, {c.font, 0});
      EXPECT_EQ(Words(jvo_testkit::PopplerText(d.signedFile.pdf)), Words(c.text));
      EXPECT_EQ(Words(jvo_testkit::MupdfText(d.signedFile.pdf)), Words(c.text));
    }
  }
}

// FreeSans with its character map damaged: a count of subtables far beyond the table's end
// ("count"), or the table zeroed ("zero").
std::string DamagedCmapFont(const std::string& how) {
  std::string font = ReadFile(kFreeSans);
  auto u16 = [&](size_t at) {
    return static_cast<size_t>(static_cast<unsigned char>(font[at]) << 8 | static_cast<unsigned char>(font[at + 1]));
  };
  auto u32 = [&](size_t at) { return u16(at) << 16 | u16(at + 2); };
  for (size_t t = 0; t < u16(4); ++t) {
    if (font.compare(12 + 16 * t, 4, "cmap") != 0) continue;
    const size_t cmap = u32(12 + 16 * t + 8), length = u32(12 + 16 * t + 12);
    if (how == "count") font[cmap + 2] = '\x97';
    if (how == "zero") font.replace(cmap, length, length, '\0');
  }
  const std::string path = Path("damaged-cmap-" + how + ".ttf");
  jvo_testkit::WriteFile(path, font);
  return path;
}

// A font file that cannot draw text into a PDF is refused when it is set, on both roads, with the
// code for a bad value and a log line that names the file and why; a signature with it then
// fails before anything is signed.
TEST(VisibleText, FontFilesThatCannotDrawAreRefusedWhenSet) {
  const std::string text = Path("not-a-font.ttf");
  jvo_testkit::WriteFile(text, "This is no font.\n");
  struct Case {
    std::string file;
    const wchar_t* why;
  } cases[] = {
      {"/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1", L"it is not a TrueType or OpenType font"},
      {"/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf", L"its glyphs are colour bitmaps, not outlines"},
      // Character maps that cannot be read: with the first, signing made no subset of the font.
      {DamagedCmapFont("count"), L"its character map is damaged or maps no character"},
      {DamagedCmapFont("zero"), L"its character map is damaged or maps no character"},
      {text, L"it is not a TrueType or OpenType font"},
  };
  ASSERT_EQ(JVOPDF_InitThread(), JVOPDF_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::wstring logged = L"Font file cannot be used \"" + W(c.file) + L"\": " + c.why;
    RecordingLog::Clear();
    EXPECT_EQ(JVOPDF_SetFontFilename(W(c.file).c_str()), JVOPDF_E_INVALIDARG);
    EXPECT_NE(apitest::LastError().find(logged), std::wstring::npos) << apitest::Utf8(apitest::LastError());
    RecordingLog::Clear();
    EXPECT_EQ(PnwSetPadesFont(W(c.file).c_str()), JVOPDF_E_INVALIDARG);
    EXPECT_NE(apitest::LastError().find(logged), std::wstring::npos) << apitest::Utf8(apitest::LastError());
  }
  // The refused font stays named: the signature fails before the signer is asked.
  ASSERT_EQ(JVOPDF_OpenFile(W(apitest::A4Pdf()).c_str()), 0);
  ASSERT_EQ(padestest::SelectPkcs12Signer(), 0);
  ASSERT_EQ(padestest::SetSignature(JVOPDF_spPadesBES, 0, 1), 0);
  JVOPDF_VisibleSignatureOptions v{};
  v.description = L"Signed";
  v.signatureRectangle = kBox;
  ASSERT_EQ(JVOPDF_SetVisibleSignatureOptions(v), 0);
  RecordingLog::Clear();
  EXPECT_EQ(padestest::SignToMemory().rc, JVOPDF_E_INVALIDARG);
  EXPECT_NE(apitest::LastError().find(L"Font file cannot be used \"" + W(text)), std::wstring::npos)
      << apitest::Utf8(apitest::LastError());
  EXPECT_EQ(JVOPDF_CloseThread(), JVOPDF_OK);
}

// A character that no installed font draws is drawn as .notdef at its advance, and signing
// succeeds; the caller reads the characters (each once) from the signature's result, with the
// two-call buffer protocol; the log warns of each; a signature that draws everything leaves none.
TEST(VisibleText, CharactersNoInstalledFontDrawsAreToldToTheCaller) {
  if (!RunOk({"fc-list", ":charset=e000"}).out.empty()) GTEST_SKIP() << "an installed font has U+E000";
  for (const Road& road : Roads()) {
    SCOPED_TRACE(road.name);
    RecordingLog::Clear();
    const Drawn d = Draw(road, "nofont", "Signed \xEE\x80\x80 \xEE\x80\x81\xEE\x80\x80", kBox);
    EXPECT_EQ(d.signedFile.missing, L"\uE000\uE001");
    size_t warnings = 0;
    for (const jvo_testkit::LogRecord& r : RecordingLog::Records())
      warnings += r.level == 3 && r.text.find(L"No installed font has the character U+E00") != std::wstring::npos;
    EXPECT_EQ(warnings, 2u);
    bool notdef = false;
    for (const auto& line : d.lines)
      for (const TracedGlyph& g : line) notdef = notdef || (g.character == "\xEE\x80\x80" && g.Notdef() && g.advance > 0.2);
    EXPECT_TRUE(notdef);
    EXPECT_EQ(Words(jvo_testkit::PopplerText(d.signedFile.pdf)), Words("Signed \xEE\x80\x80 \xEE\x80\x81\xEE\x80\x80"));
    EXPECT_EQ(road.sign(L"Signed by Jan Nov\u00e1k", kFreeSans, Path("visible-allfound.pdf"), kBox).missing, L"");
  }
  // The buffer protocol, on the thread's last signature.
  ASSERT_EQ(JVOPDF_InitThread(), JVOPDF_OK);
  ASSERT_EQ(JVOPDF_SetFontFilename(W(kFreeSans).c_str()), 0);
  ASSERT_EQ(JVOPDF_OpenFile(W(apitest::A4Pdf()).c_str()), 0);
  ASSERT_EQ(padestest::SelectPkcs12Signer(), 0);
  ASSERT_EQ(padestest::SetSignature(JVOPDF_spPadesBES, 0, 1), 0);
  JVOPDF_VisibleSignatureOptions v{};
  v.description = L"\uE000 signed";
  v.signatureRectangle = kBox;
  ASSERT_EQ(JVOPDF_SetVisibleSignatureOptions(v), 0);
  ASSERT_EQ(padestest::SignToMemory().rc, 0);
  unsigned int length = 0;
  wchar_t buffer[4] = {L'x', L'x', L'x', L'x'};
  EXPECT_EQ(JVOPDF_GetVisibleSignatureMissingCharacters(nullptr, &length), JVOPDF_E_BUFFER);
  EXPECT_EQ(length, 2u);
  length = 1;
  EXPECT_EQ(JVOPDF_GetVisibleSignatureMissingCharacters(buffer, &length), JVOPDF_E_BUFFER);
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(buffer[0], L'x');
  EXPECT_EQ(JVOPDF_GetVisibleSignatureMissingCharacters(buffer, &length), 0);
  EXPECT_EQ(std::wstring(buffer), L"\uE000");
  length = 5;
  EXPECT_EQ(JVOPDF_GetVisibleSignatureMissingCharacters(nullptr, &length), JVOPDF_E_INVALIDARG);
  EXPECT_EQ(JVOPDF_GetVisibleSignatureMissingCharacters(buffer, nullptr), JVOPDF_E_INVALIDARG);
  EXPECT_EQ(JVOPDF_CloseThread(), JVOPDF_OK);
  EXPECT_EQ(JVOPDF_GetVisibleSignatureMissingCharacters(buffer, &length), JVOPDF_E_NOT_INITIALIZED);
  EXPECT_EQ(PnwGetPadesMissingCharacters(nullptr), PNW_E_PARAMETER);
}

// Emoji with the fonts of the system: a sequence drawn as one glyph where a font has it, an
// outline font's glyph where one has the emoji (U+1F600 in Symbola), the colour bitmap font's glyph
// drawn as an image where no outline font has the sequence (a skin tone, a family, a flag); all
// of them read back as typed.
TEST(VisibleText, EmojiFromOutlineFontsAndColourBitmapsAsImages) {
  const std::string text =
      "Jan \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD \xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7 "
      "\xF0\x9F\x87\xA8\xF0\x9F\x87\xBF \xF0\x9F\x98\x80";
  const JVOPDF_Rectangle box = {40.0f, 600.0f, 300.0f, 50.0f};
  for (const Road& road : Roads()) {
    SCOPED_TRACE(road.name);
    const Drawn d = Draw(road, "emoji", text, box);
    EXPECT_EQ(d.signedFile.missing, L"");
    EXPECT_EQ(jvo_testkit::TracedImages(d.signedFile.pdf), 3);
    bool outline = false;
    for (const auto& line : d.lines)
      for (const TracedGlyph& g : line)
        outline = outline || (g.character == "\xF0\x9F\x98\x80" && !g.Notdef() && PostscriptName(g.font) == "Symbola");
    EXPECT_TRUE(outline);
    EXPECT_EQ(Words(jvo_testkit::PopplerText(d.signedFile.pdf)), Words(text));
    EXPECT_EQ(Words(jvo_testkit::MupdfText(d.signedFile.pdf)), Words(text));
    RunOk({"qpdf", "--check", d.signedFile.pdf});
  }
}

}  // namespace

}  // namespace visible_text_test

