import QtQuick 2.15
import QtQuick.Layouts 1.15
import ModelClasses 1.0
import "../../JVOCommon"

JVOObjectView {
    id: view
    readonly property var selected: cmodel.pkiObject
    state: selected && selected.objectType === "authCert" ? "cert" : "empty"
    listComponent: state === "cert" ? certList : emptyList

    JVOFlatButton {
        text: qsTr("auth_cert_import") + jvoTr.emptyString
        mouseOverStatusBarText: qsTr("auth_cert_import_button_statusBar_hover") + jvoTr.emptyString
        disabled: cmodel.cardInfoEmpty
        onClicked: importDialog.open()
        JVODialogChooseFile {
            id: importDialog
            title: qsTr("import_authCert_dialog_title") + jvoTr.emptyString
            nameFilters: [qsTr("certificate") + jvoTr.emptyString + " (*.cmf)", qsTr("all_files") + jvoTr.emptyString + " (*)"]
            onAccepted: cmodel.importAuthCert(fileUrl)
        }
    }
    Rectangle { Layout.fillWidth: true; Layout.fillHeight: true; color: "white" }

    Component { id: emptyList; JVOEmptyView {} }
    Component {
        id: certList
        JVOListView {
            labels: [qsTr("certificate_type") + jvoTr.emptyString, qsTr("issued_for") + jvoTr.emptyString,
                     qsTr("issuer") + jvoTr.emptyString, qsTr("validity") + jvoTr.emptyString,
                     qsTr("serial_number") + jvoTr.emptyString, qsTr("key_type") + jvoTr.emptyString]
            // Values made in native code are read again in a new language.
            contents: (view.state === "cert" ? [view.selected.certType, view.selected.subject, view.selected.issuer,
                                                view.selected.validFromTo, view.selected.serialNo, view.selected.keyType]
                                             : ["", "", "", "", "", ""])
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
                    title: qsTr("export_authCert_dialog_title") + jvoTr.emptyString
                    selectExisting: false
                    nameFilters: [qsTr("Certificate") + jvoTr.emptyString + " (*.pem)",
                                  qsTr("Certificate") + jvoTr.emptyString + " (*.der)"]
                    onAccepted: view.selected.exportCert(fileUrl)
                }
            }
            JVOFlatButton {
                text: qsTr("add_to_trusted") + jvoTr.emptyString
                mouseOverStatusBarText: qsTr("add_to_trusted_button_statusBar_hover") + jvoTr.emptyString
                onClicked: trustQuestion.show()
                JVODialogWindow {
                    id: trustQuestion
                    windowTitle: qsTr("addToTrusted_dialog_title") + jvoTr.emptyString
                    dialogText: qsTr("addToTrusted_dialog_text") + jvoTr.emptyString
                    imageType: "info"
                    onValueSelected: if (returnValue) { close(); view.selected.addToTrusted(); }
                }
            }
            JVOFlatButton {
                text: qsTr("delete") + jvoTr.emptyString
                mouseOverStatusBarText: qsTr("delete_cert_button_statusBar_hover") + jvoTr.emptyString
                onClicked: deleteQuestion.show()
                JVODialogWindow {
                    id: deleteQuestion
                    windowTitle: qsTr("delete_authCert_dialog_title") + jvoTr.emptyString
                    dialogText: qsTr("delete_authCert_dialog_text") + jvoTr.emptyString
                    imageType: "warning"
                    onValueSelected: if (returnValue) { close(); view.selected.deleteCert(); }
                }
            }
            Item { Layout.fillWidth: true }
        }
    }
}
