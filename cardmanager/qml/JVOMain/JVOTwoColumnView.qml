import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Layouts 1.15
import JVOColors 1.0
import "../JVOCommon"
import "../JVOText"

ColumnLayout {
    id: view
    property real leftColumnWidth: 300
    property real minimalLeftWidth: 0
    property bool isLeftColumnSelected: true
    property string rightTitleText: qsTr("right_column_title") + jvoTr.emptyString
    property alias leftSlot: leftSlot.data
    property alias rightSlot: rightSlot.data
    spacing: 0

    Item {
        id: titleRow
        Layout.fillWidth: true
        Layout.preferredHeight: 60
        Layout.minimumHeight: 50
        Rectangle {
            id: rightTitle
            x: leftSlot.width
            width: parent.width - leftSlot.width
            height: parent.height
            color: view.isLeftColumnSelected ? JVOColors.columnTitleNotSelected : JVOColors.columnTitleSelected
            JVOTextBold {
                objectName: "rightTitle"
                anchors.centerIn: parent
                font.pixelSize: 22
                text: view.rightTitleText
                color: view.isLeftColumnSelected ? JVOColors.columnTitleTextNotSelected : JVOColors.columnTitleTextSelected
            }
        }
        Rectangle {
            id: arrow
            readonly property real side: titleRow.height / 1.45
            width: side
            height: side
            rotation: 45
            x: leftTitle.width - side / 2 - side * 0.3
            anchors.verticalCenter: parent.verticalCenter
            color: leftTitle.color
        }
        Canvas {
            x: arrow.x + arrow.side * 1.2
            width: 21
            height: 60
            onPaint: {
                var ctx = getContext("2d");
                ctx.reset();
                ctx.lineWidth = 4;
                ctx.strokeStyle = JVOColors.shadow;
                ctx.beginPath();
                ctx.moveTo(2, 0); ctx.lineTo(2, 15); ctx.lineTo(18, 30); ctx.lineTo(2, 45); ctx.lineTo(2, 60);
                ctx.stroke();
            }
        }
        Rectangle {
            id: leftTitle
            width: leftSlot.width
            height: parent.height
            color: view.isLeftColumnSelected ? JVOColors.columnTitleSelected : JVOColors.columnTitleNotSelected
            JVOTextBold {
                objectName: "leftTitle"
                anchors.centerIn: parent
                anchors.horizontalCenterOffset: -10
                font.pixelSize: 22
                text: qsTr("left_column_title") + jvoTr.emptyString
                color: view.isLeftColumnSelected ? JVOColors.columnTitleTextSelected : JVOColors.columnTitleTextNotSelected
            }
        }
    }
    SplitView {
        id: split
        Layout.fillWidth: true
        Layout.fillHeight: true
        orientation: Qt.Horizontal
        handleDelegate: Rectangle { width: 4; color: JVOColors.leftColumnMenuSeparator }
        Item {
            id: leftSlot
            width: view.leftColumnWidth
            Layout.minimumWidth: Math.max(view.minimalLeftWidth, split.width * 0.25)
        }
        Item {
            id: rightSlot
            Layout.fillWidth: true
            Layout.minimumWidth: Math.max(250, split.width * 0.5)
        }
    }
}
