import QtQuick 2.15

Text {
    FontLoader { id: italicFont; source: "qrc:/fonts/OpenSans-Italic.ttf" }
    font.family: italicFont.name
    font.pixelSize: 12
}
