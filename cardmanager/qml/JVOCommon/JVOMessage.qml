import QtQuick 2.15
import QtQuick.Layouts 1.15
import "../JVOText"

JVOSubWindow {
    id: message
    property string messageText: ""
    property string okButtonText: qsTr("OK") + jvoTr.emptyString
    property string imageType: "info"

    ColumnLayout {
        width: parent.width
        height: implicitHeight
        spacing: 10
        focus: true
        Keys.onReturnPressed: message.close()
        Keys.onEnterPressed: message.close()
        Keys.onEscapePressed: message.close()

        Item { Layout.preferredHeight: 0 }
        RowLayout {
            Layout.leftMargin: 10
            Layout.rightMargin: 10
            spacing: 10
            JVOIcon { imageType: message.imageType; Layout.preferredWidth: 60; Layout.preferredHeight: 60 }
            JVOTextRegular {
                objectName: "messageText"
                text: message.messageText
                font.pixelSize: 15
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
        JVOSeparator { Layout.fillWidth: true }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            JVOFlatButton {
                objectName: "okButton"
                text: message.okButtonText
                onClicked: message.close()
            }
            Item { width: 0; Layout.preferredWidth: 10 }
        }
        Item { Layout.preferredHeight: 0 }
    }
}
