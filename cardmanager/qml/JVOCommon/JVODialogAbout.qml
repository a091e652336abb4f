import QtQuick 2.15
import QtQuick.Layouts 1.15
import "../JVOText"

JVOSubWindow {
    id: aboutWindow
    width: 500
    windowTitle: qsTr("aboutDialog_title") + jvoTr.emptyString

    ColumnLayout {
        width: parent.width
        height: implicitHeight
        spacing: 10
        focus: true
        Keys.onEscapePressed: aboutWindow.close()
        Keys.onReturnPressed: aboutWindow.close()
        Keys.onEnterPressed: aboutWindow.close()

        Item { Layout.preferredHeight: 0 }
        GridLayout {
            columns: 2
            columnSpacing: 20
            Layout.fillWidth: true
            JVOTextBold {
                text: qsTr("NameOfApplication") + jvoTr.emptyString
                font.pixelSize: 15
                horizontalAlignment: Text.AlignRight
                Layout.preferredWidth: aboutWindow.width * 2 / 5
            }
            JVOTextRegular { text: "JVO Obelin"; font.pixelSize: 15 }
            JVOTextBold {
                text: qsTr("Version") + jvoTr.emptyString
                font.pixelSize: 15
                horizontalAlignment: Text.AlignRight
                Layout.preferredWidth: aboutWindow.width * 2 / 5
            }
            JVOTextRegular { text: "3.3.0.0"; font.pixelSize: 15 }
        }
        JVOTextRegular {
            text: qsTr("FlatIcons") + jvoTr.emptyString
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        JVOSeparator { Layout.fillWidth: true }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            JVOFlatButton { objectName: "okButton"; text: qsTr("Ok") + jvoTr.emptyString; onClicked: aboutWindow.close() }
            Item { width: 0; Layout.preferredWidth: 10 }
        }
        Item { Layout.preferredHeight: 0 }
    }
}
