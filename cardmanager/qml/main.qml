import QtQuick 2.15
import QtQuick.Controls 1.4
import QtQuick.Layouts 1.15
import JVOColors 1.0
import "JVOTitleBar"
import "JVOMain"
import "JVOMain/JVOLeftColumn"
import "JVOMain/JVORightColumn"
import "JVOStatusBar"

ApplicationWindow {
    id: mainWindow
    objectName: "mainWindow"
    property string statusBarText: qsTr("statusBar_text") + jvoTr.emptyString
    title: qsTr("ApplicationTitle") + jvoTr.emptyString
    width: 1100
    height: 600
    minimumWidth: 1000
    minimumHeight: 600
    color: "black"
    visible: true

    Component.onCompleted: {
        if (Qt.platform.os !== "osx") {
            var component = Qt.createComponent("JVOTitleBar/JVOMenuBarWin.qml");
            var menu = component.status === Component.Ready ? component.createObject(mainWindow) : null;
            if (menu)
                mainWindow.menuBar = menu;
            else
                console.log("menu not ready");
        }
    }

    Rectangle {
        anchors.fill: parent
        color: JVOColors.titleBarBackground
        Rectangle {
            anchors.fill: parent
            color: "white"
            ColumnLayout {
                anchors.fill: parent
                spacing: 0
                JVOTitleBarFrame { Layout.fillWidth: true }
                JVOTwoColumnView {
                    id: twoColumnView
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    leftColumnWidth: mainWindow.width * 0.3
                    minimalLeftWidth: leftColumn.toggleContentWidth
                    isLeftColumnSelected: !rightColumn.isObjectViewVisible
                    rightTitleText: rightColumn.titleText
                    leftSlot: JVOLeftColumn { id: leftColumn; anchors.fill: parent }
                    rightSlot: JVORightColumn {
                        id: rightColumn
                        anchors.fill: parent
                        sectionState: leftColumn.leftColumnToggleState
                    }
                }
                JVOStatusBar { Layout.fillWidth: true; Layout.alignment: Qt.AlignBottom }
            }
        }
    }
}
