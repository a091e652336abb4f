// Texts that a window shows but did not write itself (a certificate's names, a card's or reader's
// labels, a caller's message, a document to sign), made to read as themselves: each value is
// isolated in its own direction (FSI ... PDI, UAX #9), so that neither its direction nor its
// controls reach the text around it, and every character that would change how the text reads
// is shown as its code point, "[U+202E]": controls, explicit embeddings and overrides (U+202A to
// U+202E), isolates without their partner, line and paragraph separators, the deprecated format
// characters (U+206A to U+206F) and the interlinear annotation marks. Marks (LRM, RLM, ALM),
// joiners and balanced isolates stay.
#pragma once

#include <QString>

namespace JVOShownText {

// One value, isolated.
QString Value(const QString& value);

// Text of several lines drawn as one paragraph (a label, a message): each line isolated, the
// line breaks kept.
QString Lines(const QString& text);

// A name, one attribute "type=value" per line: each value isolated, the types and the line
// breaks kept.
QString NameLines(const QString& lines);

// A name in RFC 2253 form ("CN=a\,b,O=c+OU=d", separators inside values escaped): each value
// isolated, the types and separators kept.
QString Name2253(const QString& name);

// A text that a window lays out as paragraphs of its own (a document): the characters above
// shown as their code points, line breaks and tabs kept, nothing isolated.
QString Document(const QString& text);

}  // namespace JVOShownText
