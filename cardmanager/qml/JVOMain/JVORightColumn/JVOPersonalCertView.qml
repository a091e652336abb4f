import QtQuick 2.15
import QtQuick.Layouts 1.15
import ModelClasses 1.0
import "../../JVOCommon"

JVOObjectView {
    id: view
    readonly property var selected: cmodel.pkiObject
    readonly property bool isCert: selected !== null && selected !== undefined && selected.objectType === "personalCert"
    state: isCert ? "cert" : (selected && selected.objectType === "keyPair" ? "keyPair" : "empty")
    listComponent: state === "cert" ? certList : (state === "keyPair" ? keyPairList : emptyList)

    JVOFlatButton {
        text: qsTr("import_cert") + jvoTr.emptyString
        mouseOverStatusBarText: qsTr("personal_cert_import_button_statusBar_hover") + jvoTr.emptyString
        disabled: cmodel.cardInfoEmpty
        onClicked: importCertDialog.open()
        JVODialogChooseFile {
            id: importCertDialog
            title: qsTr("import_personalCert_dialog_title") + jvoTr.emptyString
            nameFilters: [qsTr("certificate") + jvoTr.emptyString + " (*.pem *.der *.cer *.pfx *.p12)",
                          qsTr("all_files") + jvoTr.emptyString + " (*)"]
            onAccepted: cmodel.importPersonalCert(fileUrl)
        }
    }
    JVOFlatButton {
        text: qsTr("import_key+pair") + jvoTr.emptyString
        mouseOverStatusBarText: qsTr("import_keypair_button_statusBar_hover") + jvoTr.emptyString
        disabled: cmodel.cardInfoEmpty
        onClicked: importKeyDialog.open()
        JVODialogChooseFile {
            id: importKeyDialog
            title: qsTr("import_keyPair_dialog_title") + jvoTr.emptyString
            nameFilters: [qsTr("keyPair") + jvoTr.emptyString + " (*.pfx *.p12)", qsTr("all_files") + jvoTr.emptyString + " (*)"]
            onAccepted: cmodel.importKeyPair(fileUrl)
        }
    }
    Rectangle { Layout.fillWidth: true; Layout.fillHeight: true; color: "white" }

    Component { id: emptyList; JVOEmptyView {} }
    Component {
        id: certList
        JVOListView {
            labels: [qsTr("certificate_type") + jvoTr.emptyString, qsTr("issued_for") + jvoTr.emptyString,
                     qsTr("issuer") + jvoTr.emptyString, qsTr("validity") + jvoTr.emptyString,
                     qsTr("serial_number") + jvoTr.emptyString, qsTr("jvo_id") + jvoTr.emptyString,
                     qsTr("mpsv_id") + jvoTr.emptyString, qsTr("key_type") + jvoTr.emptyString]
            // Values made in native code are read again in a new language.
            contents: (view.isCert ? [view.selected.certType, view.selected.subject, view.selected.issuer,
                                      view.selected.validFromTo, view.selected.serialNo, view.selected.jvoId,
                                      view.selected.mpsvId, view.selected.keyType]
                                   : ["", "", "", "", "", "", "", ""])
                      .map(function(value) { return value + jvoTr.emptyString; })
            JVOFlatButton {
                text: qsTr("detail") + jvoTr.emptyString
                mouseOverStatusBarText: qsTr("detail_button_statusBar_hover") + jvoTr.emptyString
                onClicked: view.selected.detailCert()
            }
            JVOFlatButton {
                text: qsTr("export") + jvoTr.emptyString
                mouseOverStatusBarText: qsTr("export_button_statusBar_hover") + jvoTr.emptyString
                onClicked: exportDialog.open()
                JVODialogChooseFile {
                    id: exportDialog
                    title: qsTr("export_personalCert_dialog_title") + jvoTr.emptyString
                    selectExisting: false
                    nameFilters: [qsTr("Certificate") + jvoTr.emptyString + " (*.pem)",
                                  qsTr("Certificate") + jvoTr.emptyString + " ( *.der )"]
                    onAccepted: view.selected.exportCert(fileUrl)
                }
            }
            JVOFlatButton {
                objectName: "deleteCertButton"
                text: qsTr("delete") + jvoTr.emptyString
                mouseOverStatusBarText: qsTr("delete_cert_button_statusBar_hover") + jvoTr.emptyString
                onClicked: deleteQuestion.show()
                JVODialogWindow {
                    id: deleteQuestion
                    windowTitle: qsTr("delete_personalCert_dialog_title") + jvoTr.emptyString
                    dialogText: qsTr("delete_personalCert_dialog_text") + jvoTr.emptyString
                    imageType: "warning"
                    onValueSelected: if (returnValue) { close(); view.selected.deleteCert(); }
                }
            }
            Item { Layout.fillWidth: true }
        }
    }
    Component {
        id: keyPairList
        JVOListView {
            labels: [qsTr("key_origin") + jvoTr.emptyString, qsTr("key_purpose") + jvoTr.emptyString,
                     qsTr("key_type") + jvoTr.emptyString]
            contents: (view.state === "keyPair" ? [view.selected.origin, view.selected.purpose, view.selected.keyType]
                                                : ["", "", ""])
                      .map(function(value) { return value + jvoTr.emptyString; })
            JVOFlatButton {
                objectName: "deleteKeyPairButton"
                text: qsTr("delete") + jvoTr.emptyString
                mouseOverStatusBarText: qsTr("delete_keyPair_button_statusBar_hover") + jvoTr.emptyString
                onClicked: deleteKeyQuestion.show()
                JVODialogWindow {
                    id: deleteKeyQuestion
                    windowTitle: qsTr("delete_keyPair_dialog_title") + jvoTr.emptyString
                    dialogText: qsTr("delete_keyPair_dialog_text") + jvoTr.emptyString
                    imageType: "warning"
                    onValueSelected: if (returnValue) { close(); view.selected.deleteKeyPair(); }
                }
            }
            Item { Layout.fillWidth: true }
        }
    }
}
