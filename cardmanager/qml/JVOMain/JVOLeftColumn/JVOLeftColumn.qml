import QtQuick 2.15
import QtQuick.Layouts 1.15
import "../../JVOCommon"

ColumnLayout {
    id: column
    readonly property alias leftColumnToggleState: toggle.state
    readonly property real toggleContentWidth: toggle.contentWidth
    spacing: 0

    JVOLeftColumnToggle {
        id: toggle
        Layout.fillWidth: true
        Layout.preferredHeight: 200
        Layout.maximumHeight: 200
    }
    JVOSeparator { Layout.fillWidth: true }
    Loader {
        Layout.fillWidth: true
        Layout.fillHeight: true
        source: toggle.state === "personalCert" ? "JVOLeftColumnTabPersonalCerts.qml"
              : (toggle.state === "authCert" ? "JVOLeftColumnTabAuthCerts.qml" : "JVOLeftColumnTabEmpty.qml")
    }
}
