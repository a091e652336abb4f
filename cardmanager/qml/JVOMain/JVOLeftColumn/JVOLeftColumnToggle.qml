import QtQuick 2.15
import QtQuick.Layouts 1.15
import QtQuick.Window 2.15
import "../../JVOCommon"

// The three section buttons; the state is the shown section.
ColumnLayout {
    id: toggle
    objectName: "sectionToggle"
    readonly property real contentWidth: Math.max(personal.contentWidth, authorities.contentWidth, card.contentWidth)
    readonly property var targetWindow: Window.window
    spacing: 0
    state: "personalCert"

    Connections {
        target: cmodel
        function onCardInfoEmptyChanged() { toggle.state = cmodel.cardInfoEmpty ? "card" : "personalCert"; }
    }
    Component.onCompleted: if (cmodel.cardInfoEmpty) state = "card"

    JVOLeftColumnButton {
        id: personal
        objectName: "personalCertsButton"
        Layout.fillWidth: true
        Layout.fillHeight: true
        text: qsTr("personal_certs") + jvoTr.emptyString
        iconSource: "qrc:/images/icons/QC.svg"
        enabled: !cmodel.cardInfoEmpty
        onClicked: toggle.state = "personalCert"
    }
    JVOSeparator { Layout.fillWidth: true }
    JVOLeftColumnButton {
        id: authorities
        objectName: "authCertsButton"
        Layout.fillWidth: true
        Layout.fillHeight: true
        text: qsTr("cert_autorities_certs") + jvoTr.emptyString
        iconSource: "qrc:/images/icons/authcert.svg"
        enabled: !cmodel.cardInfoEmpty
        onClicked: toggle.state = "authCert"
    }
    JVOSeparator { Layout.fillWidth: true }
    JVOLeftColumnButton {
        id: card
        objectName: "cardInfoButton"
        Layout.fillWidth: true
        Layout.fillHeight: true
        text: qsTr("card_info") + jvoTr.emptyString
        iconSource: "qrc:/images/icons/card.svg"
        onClicked: toggle.state = "card"
    }

    states: [
        State {
            name: "personalCert"
            PropertyChanges { target: personal; selected: true }
            PropertyChanges { target: toggle.targetWindow; statusBarText: qsTr("personal_certs_selected_statusbar_text") + jvoTr.emptyString }
        },
        State {
            name: "authCert"
            PropertyChanges { target: authorities; selected: true }
            PropertyChanges { target: toggle.targetWindow; statusBarText: qsTr("cert_autorities_certs_selected_statusbar_text") + jvoTr.emptyString }
        },
        State {
            name: "card"
            PropertyChanges { target: card; selected: true }
            PropertyChanges { target: toggle.targetWindow; statusBarText: qsTr("card_info_selected_statusbar_text") + jvoTr.emptyString }
        }
    ]
}
