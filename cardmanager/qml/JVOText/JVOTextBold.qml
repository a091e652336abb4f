import QtQuick 2.15

// The regular font file drawn at weight DemiBold; the bold file is not loaded.
Text {
    FontLoader { id: regularFont; source: "qrc:/fonts/OpenSans-Regular.ttf" }
    font.family: regularFont.name
    font.weight: Font.DemiBold
    font.pixelSize: 12
}
