import QtQuick 2.15

Text {
    // What a card, a certificate, a file or a message holds is shown as the characters it is: a
    // tag is never taken as markup (nor an image in it fetched).
    textFormat: Text.PlainText
    FontLoader { id: regularFont; source: "qrc:/fonts/OpenSans-Regular.ttf" }
    font.family: regularFont.name
    font.pixelSize: 12
}
