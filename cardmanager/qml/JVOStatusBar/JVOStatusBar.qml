import QtQuick 2.15
import QtQuick.Window 2.15
import JVOColors 1.0
import "../JVOCommon"
import "../JVOText"

Rectangle {
    id: statusBar
    implicitHeight: 35
    height: 35
    color: JVOColors.titleBarBackground
    JVOTextRegular {
        objectName: "statusText"
        anchors.left: parent.left
        anchors.leftMargin: 20
        anchors.verticalCenter: parent.verticalCenter
        color: JVOColors.titleBarButtonText
        text: statusBar.Window.window && statusBar.Window.window.statusBarText !== undefined
              ? statusBar.Window.window.statusBarText : ""
    }
    JVOLanguageToggle {
        anchors.right: link.left
        anchors.rightMargin: 20
        anchors.verticalCenter: parent.verticalCenter
    }
    Image {
        id: link
        anchors.right: parent.right
        anchors.rightMargin: 20
        anchors.verticalCenter: parent.verticalCenter
        source: linkArea.pressed ? "qrc:/images/logoJvo_dolniLista_down.png"
              : (linkArea.containsMouse ? "qrc:/images/logoJvo_dolniLista_over.png" : "qrc:/images/logoJvo_dolniLista.png")
        MouseArea {
            id: linkArea
            anchors.fill: parent
            hoverEnabled: true
            onClicked: Qt.openUrlExternally(qsTr("URL_JVO") + jvoTr.emptyString)
        }
        JVOStatusText { active: linkArea.containsMouse; text: qsTr("go_to_jvo_web") + jvoTr.emptyString }
    }
}
