import QtQuick 2.15
import QtQuick.Dialogs 1.3

FileDialog {
    id: fileDialog
    title: qsTr("fileDialog_title") + jvoTr.emptyString
    onRejected: fileDialog.close()
}
