#include "jvo/dialogs/ShownText.h"

#include <QStringList>

#include <vector>

namespace JVOShownText {

namespace {

constexpr ushort kFsi = 0x2068;
constexpr ushort kPdi = 0x2069;

bool IsIsolate(ushort c) { return c >= 0x2066 && c <= 0x2069; }

// Shown as its code point wherever it stands (a document's line breaks and tabs aside).
bool IsShown(ushort c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || c == 0x2028 ||
         c == 0x2029 || (c >= 0x206A && c <= 0x206F) || (c >= 0xFFF9 && c <= 0xFFFB);
}

void AppendCode(QString& out, ushort c) {
  out += QStringLiteral("[U+") + QString::number(c, 16).toUpper().rightJustified(4, QLatin1Char('0')) +
         QLatin1Char(']');
}

// The text with the characters that change its reading shown. In a document a line break ends
// a paragraph, so an isolate pairs only with a partner on its own line.
QString Visible(const QString& text, bool document) {
  bool plain = true;
  for (const QChar ch : text)
    if (IsShown(ch.unicode()) || IsIsolate(ch.unicode())) {
      plain = false;
      break;
    }
  if (plain) return text;

  // Isolates that pair up (UAX #9 BD9) stay; the others would reach past the value.
  std::vector<bool> paired(static_cast<size_t>(text.size()), false);
  std::vector<int> open;
  for (int i = 0; i < text.size(); ++i) {
    const ushort c = text.at(i).unicode();
    if (document && c == '\n') {
      open.clear();
    } else if (c >= 0x2066 && c <= 0x2068) {
      open.push_back(i);
    } else if (c == kPdi && !open.empty()) {
      paired[static_cast<size_t>(open.back())] = paired[static_cast<size_t>(i)] = true;
      open.pop_back();
    }
  }
  QString out;
  out.reserve(text.size() + 16);
  for (int i = 0; i < text.size(); ++i) {
    const ushort c = text.at(i).unicode();
    const bool kept = document && (c == '\n' || c == '\t' ||
                                   (c == '\r' && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')));
    if ((IsIsolate(c) && !paired[static_cast<size_t>(i)]) || (IsShown(c) && !kept))
      AppendCode(out, c);
    else
      out += text.at(i);
  }
  return out;
}

// "type=value" with the value isolated; a piece without a type is a value. Blanks around the
// value ("CN = a + O = b") stay outside.
QString Attribute(const QString& piece, int equals) {
  if (equals < 0) return Value(piece);
  const QString value = piece.mid(equals + 1);
  int from = 0, to = value.size();
  while (from < to && value.at(from) == QLatin1Char(' ')) ++from;
  while (to > from && value.at(to - 1) == QLatin1Char(' ')) --to;
  return Visible(piece.left(equals + 1), false) + value.left(from) + Value(value.mid(from, to - from)) +
         value.mid(to);
}

}  // namespace

QString Value(const QString& value) {
  if (value.isEmpty()) return value;
  return QChar(kFsi) + Visible(value, false) + QChar(kPdi);
}

QString Lines(const QString& text) {
  QStringList shown = text.split(QLatin1Char('\n'));
  for (QString& line : shown) line = Value(line);
  return shown.join(QLatin1Char('\n'));
}

QString NameLines(const QString& lines) {
  QStringList shown;
  for (const QString& line : lines.split(QLatin1Char('\n')))
    shown << Attribute(line, line.indexOf(QLatin1Char('=')));
  return shown.join(QLatin1Char('\n'));
}

QString Name2253(const QString& name) {
  QString out;
  int start = 0, equals = -1;
  bool quoted = false;
  for (int i = 0; i <= name.size(); ++i) {
    const QChar c = i < name.size() ? name.at(i) : QChar();
    if (i + 1 < name.size() && c == QLatin1Char('\\')) {
      ++i;  // the escaped character belongs to the value
    } else if (i < name.size() && c == QLatin1Char('"')) {
      quoted = !quoted;
    } else if (i < name.size() && c == QLatin1Char('=') && equals < 0 && !quoted) {
      equals = i - start;
    } else if (i == name.size() || (!quoted && (c == QLatin1Char(',') || c == QLatin1Char('+')))) {
      out += Attribute(name.mid(start, i - start), equals);
      if (i < name.size()) out += c;
      start = i + 1;
      equals = -1;
    }
  }
  return out;
}

QString Document(const QString& text) { return Visible(text, true); }

}  // namespace JVOShownText
