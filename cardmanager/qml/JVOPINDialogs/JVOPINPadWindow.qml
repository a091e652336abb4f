import QtQuick 2.15
import QtQuick.Layouts 1.15
import "../JVOCommon"
import "../JVOText"

// Shown while the PIN is typed on the reader's own keypad; closed by the native side.
JVOSubWindow {
    id: padWindow
    property string windowText: ""
    signal closingClicked()
    width: 400
    windowTitle: qsTr("JVOPinDialog_title") + jvoTr.emptyString
    visible: true

    ColumnLayout {
        width: parent.width
        height: implicitHeight
        spacing: 10
        Item { Layout.preferredHeight: 0 }
        JVOTextRegular {
            objectName: "windowText"
            text: padWindow.windowText
            font.pixelSize: 15
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            Layout.leftMargin: 10
            Layout.rightMargin: 10
        }
        Item { Layout.preferredHeight: 0 }
    }
}
