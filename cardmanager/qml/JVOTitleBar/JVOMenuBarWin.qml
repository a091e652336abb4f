import QtQuick 2.15
import QtQuick.Controls 1.4

MenuBar {
    id: menuBar
    function show(url) {
        var component = Qt.createComponent(url);
        if (component.status === Component.Ready) {
            var window = component.createObject(null);
            window.show();
        }
    }
    Menu {
        title: qsTr("ApplicationTitle") + jvoTr.emptyString
        MenuItem {
            text: qsTr("about_application") + jvoTr.emptyString
            onTriggered: menuBar.show("qrc:/qml/JVOCommon/JVODialogAbout.qml")
        }
        MenuSeparator {}
        MenuItem {
            text: qsTr("settings_label") + jvoTr.emptyString
            shortcut: StandardKey.Preferences
            onTriggered: menuBar.show("qrc:/qml/JVOCommon/JVODialogSettings.qml")
        }
        MenuSeparator {}
        MenuItem {
            text: qsTr("close") + jvoTr.emptyString
            shortcut: StandardKey.Close
            onTriggered: Qt.quit()
        }
    }
}
