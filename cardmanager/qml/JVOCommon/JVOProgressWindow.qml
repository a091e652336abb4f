import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Layouts 1.15
import "../JVOText"

JVOSubWindow {
    id: progress
    property string messageText: ""
    width: 300
    windowTitle: busyIndicator.windowTitle + jvoTr.emptyString
    // The card operation it stands for cannot be cancelled: the window stays until it ends.
    onClosing: close.accepted = false

    ColumnLayout {
        width: parent.width
        height: implicitHeight
        spacing: 10
        Item { Layout.preferredHeight: 0 }
        JVOTextRegular {
            objectName: "messageText"
            text: progress.messageText
            font.pixelSize: 15
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
            Layout.leftMargin: 10
            Layout.rightMargin: 10
        }
        BusyIndicator {
            running: true
            Layout.alignment: Qt.AlignHCenter
        }
        Item { Layout.preferredHeight: 0 }
    }
}
