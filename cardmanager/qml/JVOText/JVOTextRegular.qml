import QtQuick 2.15

Text {
    FontLoader { id: regularFont; source: "qrc:/fonts/OpenSans-Regular.ttf" }
    font.family: regularFont.name
    font.pixelSize: 12
}
