import QtQuick 2.15
import QtQuick.Layouts 1.15

JVOSubWindow {
    id: readerWindow
    signal selectedReader(int index)
    width: 500
    windowTitle: qsTr("chooseReaderDialog_title") + jvoTr.emptyString

    ColumnLayout {
        width: parent.width
        height: implicitHeight
        spacing: 10
        Keys.onEscapePressed: readerWindow.close()

        Item { Layout.preferredHeight: 0 }
        Repeater {
            model: cReaders
            JVOFlatButton {
                objectName: "readerButton" + index
                text: modelData
                givenWidth: readerWindow.width - 34
                Layout.leftMargin: 10
                Layout.rightMargin: 10
                onClicked: {
                    readerWindow.selectedReader(index);
                    readerWindow.hide();
                    readerWindow.close();
                }
            }
        }
        JVOSeparator { Layout.fillWidth: true }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            JVOFlatButton {
                objectName: "stornoButton"
                text: qsTr("Storno") + jvoTr.emptyString
                focus: true
                onClicked: readerWindow.close()
            }
            Item { width: 0; Layout.preferredWidth: 10 }
        }
        Item { Layout.preferredHeight: 0 }
    }
}
