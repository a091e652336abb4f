import QtQuick 2.15

Item {
    id: rightColumn
    property string sectionState: ""
    readonly property string selectedType: cmodel.pkiObject ? cmodel.pkiObject.objectType : ""
    readonly property string titleKey: sectionState === "personalCert" && selectedType === "personalCert" ? "personal_cert_detail"
                                     : sectionState === "personalCert" && selectedType === "keyPair" ? "key_pair_detail"
                                     : sectionState === "authCert" && selectedType === "authCert" ? "auth_cert_detail"
                                     : sectionState === "card" ? "card_info_detail" : ""
    readonly property bool isObjectViewVisible: titleKey !== ""
    readonly property string titleText: (titleKey === "personal_cert_detail" ? qsTr("personal_cert_detail")
                                       : titleKey === "key_pair_detail" ? qsTr("key_pair_detail")
                                       : titleKey === "auth_cert_detail" ? qsTr("auth_cert_detail")
                                       : titleKey === "card_info_detail" ? qsTr("card_info_detail")
                                       : qsTr("right_column_title")) + jvoTr.emptyString
    Loader {
        anchors.fill: parent
        source: rightColumn.sectionState === "personalCert" ? "JVOPersonalCertView.qml"
              : rightColumn.sectionState === "authCert" ? "JVOAuthCertView.qml"
              : rightColumn.sectionState === "card" ? "JVOCardInfoView.qml" : "JVOEmptyView.qml"
    }
}
