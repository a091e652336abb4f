import QtQuick 2.15
import JVOColors 1.0

Rectangle {
    implicitHeight: 46
    height: 46
    color: JVOColors.titleBarBackground
    Image {
        anchors.centerIn: parent
        width: 150
        height: parent.height
        fillMode: Image.PreserveAspectFit
        source: "qrc:/images/obelin_logo.png"
    }
}
