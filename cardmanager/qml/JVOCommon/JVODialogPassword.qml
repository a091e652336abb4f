import QtQuick 2.15
import QtQuick.Layouts 1.15
import "../JVOText"

JVOSubWindow {
    id: passwordWindow
    property string dialogText: qsTr("passwordDialog_label") + jvoTr.emptyString
    property alias password: passwordInput.text
    signal givenPassword(string password)
    windowTitle: qsTr("passwordDialog_title") + jvoTr.emptyString

    // The password is typed at once: the input takes the keyboard when the window is activated.
    onActiveChanged: if (active) passwordInput.input.forceActiveFocus()

    function accept() {
        var text = passwordInput.text;
        passwordWindow.close();
        givenPassword(text);
    }

    ColumnLayout {
        width: parent.width
        height: implicitHeight
        spacing: 10
        Keys.onReturnPressed: passwordWindow.accept()
        Keys.onEnterPressed: passwordWindow.accept()
        Keys.onEscapePressed: passwordWindow.close()

        Item { Layout.preferredHeight: 0 }
        RowLayout {
            Layout.leftMargin: 10
            Layout.rightMargin: 10
            JVOTextRegular { text: passwordWindow.dialogText; font.pixelSize: 15 }
            Item { Layout.fillWidth: true }
            JVOPasswordInput {
                id: passwordInput
                Layout.preferredHeight: 30
                Layout.preferredWidth: 240
                focus: true
            }
        }
        JVOSeparator { Layout.fillWidth: true }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 10
            JVOFlatButton { objectName: "stornoButton"; text: qsTr("Storno") + jvoTr.emptyString; onClicked: passwordWindow.close() }
            JVOFlatButton { objectName: "okButton"; text: qsTr("Ok") + jvoTr.emptyString; onClicked: passwordWindow.accept() }
            Item { width: 0; Layout.preferredWidth: 10 }
        }
        Item { Layout.preferredHeight: 0 }
    }
}
