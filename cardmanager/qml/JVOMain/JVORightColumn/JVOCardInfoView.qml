import QtQuick 2.15
import QtQuick.Layouts 1.15
import ModelClasses 1.0
import "../../JVOCommon"

JVOObjectView {
    id: view
    readonly property var info: cmodel.cardInfo
    state: cmodel.cardInfoEmpty ? "empty" : "card"
    listComponent: state === "card" ? cardList : emptyList
    onStateChanged: if (state === "card") cmodel.cardInfo.updateStatus()
    Component.onCompleted: if (state === "card") cmodel.cardInfo.updateStatus()

    JVOFlatButton {
        objectName: "reloadCardButton"
        text: qsTr("reload_card") + jvoTr.emptyString
        mouseOverStatusBarText: qsTr("reload_card_button_statusBar_hover") + jvoTr.emptyString
        onClicked: cmanager.reload()
    }
    JVOFlatButton {
        objectName: "chooseReaderButton"
        text: qsTr("choose_reader") + jvoTr.emptyString
        mouseOverStatusBarText: qsTr("choose_reader_button_statusBar_hover") + jvoTr.emptyString
        onClicked: cmanager.selectSlot()
    }
    JVOFlatButton {
        objectName: "changePinButton"
        text: qsTr("change_pin") + jvoTr.emptyString
        mouseOverStatusBarText: qsTr("change_pin_button_statusBar_hover") + jvoTr.emptyString
        disabled: cmodel.cardInfoEmpty || view.info.PINBlocked
        onClicked: cmodel.cardInfo.changePIN()
    }
    JVOFlatButton {
        objectName: "unblockPinButton"
        text: qsTr("unblock_pin") + jvoTr.emptyString
        mouseOverStatusBarText: qsTr("unblock_pin_button_statusBar_hover") + jvoTr.emptyString
        disabled: cmodel.cardInfoEmpty || !view.info.PINBlocked
        onClicked: cmodel.cardInfo.unblockPIN()
    }
    Rectangle { Layout.fillWidth: true; Layout.fillHeight: true; color: "white" }

    Component { id: emptyList; JVOEmptyView {} }
    Component {
        id: cardList
        JVOListView {
            labels: [qsTr("reader") + jvoTr.emptyString, qsTr("card_number") + jvoTr.emptyString,
                     qsTr("card_type") + jvoTr.emptyString, qsTr("free_card_capacity") + jvoTr.emptyString,
                     qsTr("free_containers") + jvoTr.emptyString, qsTr("pin") + jvoTr.emptyString,
                     qsTr("puk") + jvoTr.emptyString]
            // Values made in native code (the PIN and PUK states) are read again in a new language.
            contents: [view.info.reader, view.info.number, view.info.type, view.info.freeCapacity,
                       view.info.freeContainers, view.info.PINStatus, view.info.PUKStatus]
                      .map(function(value) { return value + jvoTr.emptyString; })
            Item { Layout.fillWidth: true }
        }
    }
}
