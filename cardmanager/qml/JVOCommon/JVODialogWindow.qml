import QtQuick 2.15
import QtQuick.Layouts 1.15
import "../JVOText"

// A question; users act in onValueSelected only when returnValue is true.
JVOSubWindow {
    id: question
    property string dialogText: ""
    property string okButtonText: qsTr("OK") + jvoTr.emptyString
    property string stornoButtonText: qsTr("Storno") + jvoTr.emptyString
    property string imageType: "info"
    property bool returnValue: false
    signal valueSelected()

    function answer(value) {
        question.answered = true;
        returnValue = value;
        valueSelected();
        question.close();
    }
    // Closed by the window manager: the answer is Storno.
    onClosedWithoutAnswer: {
        returnValue = false;
        valueSelected();
    }

    ColumnLayout {
        width: parent.width
        height: implicitHeight
        spacing: 10
        focus: true
        Keys.onEscapePressed: question.answer(false)

        Item { Layout.preferredHeight: 0 }
        RowLayout {
            Layout.leftMargin: 10
            Layout.rightMargin: 10
            spacing: 10
            JVOIcon { imageType: question.imageType; Layout.preferredWidth: 60; Layout.preferredHeight: 60 }
            JVOTextRegular {
                objectName: "dialogText"
                text: question.dialogText
                font.pixelSize: 15
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
        JVOSeparator { Layout.fillWidth: true }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 10
            JVOFlatButton { objectName: "stornoButton"; text: question.stornoButtonText; onClicked: question.answer(false) }
            JVOFlatButton { objectName: "okButton"; text: question.okButtonText; onClicked: question.answer(true) }
            Item { width: 0; Layout.preferredWidth: 10 }
        }
        Item { Layout.preferredHeight: 0 }
    }
}
