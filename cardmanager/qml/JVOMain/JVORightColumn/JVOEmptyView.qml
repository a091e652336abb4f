import QtQuick 2.15
import JVOColors 1.0
import "../../JVOText"

Rectangle {
    color: JVOColors.listItemBackgroundDark
    Image {
        id: picture
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.verticalCenter: parent.verticalCenter
        anchors.verticalCenterOffset: -60
        height: parent.height / 4
        sourceSize.height: 256
        fillMode: Image.PreserveAspectFit
        opacity: 0.3
        source: "qrc:/images/empty.svg"
    }
    JVOTextBold {
        anchors.top: picture.bottom
        anchors.topMargin: 20
        anchors.horizontalCenter: parent.horizontalCenter
        font.pixelSize: 20
        color: JVOColors.leftColumnMenuSeparator
        text: qsTr("no_object_selected") + jvoTr.emptyString
    }
}
