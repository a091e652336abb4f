import QtQuick 2.15

JVOPINUnlock {
    windowTitle: qsTr("JVOChangePinDialog_title") + jvoTr.emptyString
    firstFieldLabelText: qsTr("EnterOldPin") + jvoTr.emptyString
    firstFieldPinConstrains: true
}
