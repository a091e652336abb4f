import QtQuick 2.15
import QtQuick.Controls 1.4

// The PIN mode: an invisible window that asks for the PIN once and closes.
ApplicationWindow {
    id: pinModeWindow
    title: qsTr("ApplicationTitle") + jvoTr.emptyString
    visible: true
    opacity: 0

    Timer {
        id: closer
        interval: 10
        repeat: true
        onTriggered: pinModeWindow.close()
    }
    Component.onCompleted: {
        cmodel.displayPINDialog();
        closer.start();
    }
}
