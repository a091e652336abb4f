import QtQuick 2.15
import QtQuick.Controls 1.4

// The PIN modes: a window that is never shown (a transparent one would still be drawn where
// nothing composites it) asks for the PIN once, then the program ends. The PIN-pad notice stays
// until the program is ended from outside, or until it is closed as the last window.
ApplicationWindow {
    id: pinModeWindow
    title: qsTr("ApplicationTitle") + jvoTr.emptyString
    visible: false

    Timer {
        id: quitter
        interval: 10
        onTriggered: Qt.quit()
    }
    Component.onCompleted: {
        cmodel.displayPINDialog();
        if (!cmodel.pinPadMode)
            quitter.start();
    }
}
