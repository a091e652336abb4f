<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>BusyIndicator</name>
    <message>
        <source>Operation in progress</source>
        <translation>Operation in progress</translation>
    </message>
</context>
<context>
    <name>CAuthCert</name>
    <message>
        <source>Certificate successfully added to trusted.</source>
        <translation>Certificate successfully added to trusted.</translation>
    </message>
    <message>
        <source>Error while adding certificate to trusted.</source>
        <translation>Error while adding certificate to trusted.</translation>
    </message>
    <message>
        <source>Error while parsing the certificate.</source>
        <translation>Error while parsing the certificate.</translation>
    </message>
    <message>
        <source>Info</source>
        <translation>Information</translation>
    </message>
</context>
<context>
    <name>CCardInfo</name>
    <message>
        <source>pin_count_low</source>
        <translation>Incorrect PIN entered (at least once)</translation>
    </message>
    <message>
        <source>pin_final_try</source>
        <translation>PIN final try remaining</translation>
    </message>
    <message>
        <source>pin_locked</source>
        <translation>PIN blocked</translation>
    </message>
    <message>
        <source>pin_ok</source>
        <translation>PIN OK</translation>
    </message>
    <message>
        <source>pin_status_unknown</source>
        <translation>PIN status unknown</translation>
    </message>
    <message>
        <source>puk_count_low</source>
        <translation>Incorrect PUK entered (at least once)</translation>
    </message>
    <message>
        <source>puk_final_try</source>
        <translation>PUK final try remaining</translation>
    </message>
    <message>
        <source>puk_locked</source>
        <translation>PUK blocked</translation>
    </message>
    <message>
        <source>puk_ok</source>
        <translation>PUK OK</translation>
    </message>
    <message>
        <source>puk_status_unknown</source>
        <translation>PUK status unknown</translation>
    </message>
    <message>
        <source>unavailable information</source>
        <translation>Unavailable information</translation>
    </message>
</context>
<context>
    <name>CCertificate</name>
    <message>
        <source>Certificate export</source>
        <translation>Certificate export</translation>
    </message>
    <message>
        <source>Certificate succesfully exported to file</source>
        <translation>Certificate succesfully exported to file</translation>
    </message>
    <message>
        <source>Error in displaying certificate detail.</source>
        <translation>Error in displaying certificate detail.</translation>
    </message>
    <message>
        <source>Error while parsing the certificate.</source>
        <translation>Error while parsing the certificate.</translation>
    </message>
    <message>
        <source>Export certificate</source>
        <translation>Certificate export</translation>
    </message>
    <message>
        <source>Failed to open file</source>
        <translation>Failed to open file</translation>
    </message>
    <message>
        <source>Failed to write data to file</source>
        <translation>Failed to write data to file</translation>
    </message>
    <message>
        <source>File type is not supported.</source>
        <translation>File type is not supported.</translation>
    </message>
    <message>
        <source>bits</source>
        <translation>bits</translation>
    </message>
    <message>
        <source>from</source>
        <translation>from</translation>
    </message>
    <message>
        <source>qualified_cert</source>
        <translation>qualified certificate</translation>
    </message>
    <message>
        <source>standard_cert</source>
        <translation>standard certificate</translation>
    </message>
    <message>
        <source>to</source>
        <translation>to</translation>
    </message>
</context>
<context>
    <name>CContainer</name>
    <message>
        <source>new_key_pair</source>
        <translation>New key pair</translation>
    </message>
</context>
<context>
    <name>CKeyPair</name>
    <message>
        <source>QC</source>
        <translation>QC</translation>
    </message>
    <message>
        <source>SC</source>
        <translation>SC</translation>
    </message>
    <message>
        <source>bits</source>
        <translation>bits</translation>
    </message>
    <message>
        <source>exchange_key</source>
        <translation>Exchange key</translation>
    </message>
    <message>
        <source>key_generated</source>
        <translation>The key was generated in the smart card</translation>
    </message>
    <message>
        <source>key_imported</source>
        <translation>The key was imported into the smart card</translation>
    </message>
    <message>
        <source>key_pair</source>
        <translation>key pair</translation>
    </message>
    <message>
        <source>signature_key</source>
        <translation>Signature key</translation>
    </message>
</context>
<context>
    <name>CModel</name>
    <message>
        <source>CA certificate can be imported only from a .cmf file.</source>
        <translation>CA certificate can be imported only from a .cmf file.</translation>
    </message>
    <message>
        <source>CMF file verification failed.</source>
        <translation>CMF file verification failed.</translation>
    </message>
    <message>
        <source>Certificate import</source>
        <translation>Certificate import</translation>
    </message>
    <message>
        <source>Error while parsing the certificate.</source>
        <translation>Error while parsing the certificate.</translation>
    </message>
    <message>
        <source>Failed to import data from PFX file.</source>
        <translation>Failed to import data from PFX file.</translation>
    </message>
    <message>
        <source>Failed to import the certificate.</source>
        <translation>Failed to import the certificate.</translation>
    </message>
    <message>
        <source>Failed to open file</source>
        <translation>Failed to open file</translation>
    </message>
    <message>
        <source>Failed to parse the PFX file.</source>
        <translation>Failed to parse the PFX file.</translation>
    </message>
    <message>
        <source>Failed to parse the certificate from the PFX file.</source>
        <translation>Failed to parse the certificate from the PFX file.</translation>
    </message>
    <message>
        <source>Failed to read file</source>
        <translation>Failed to read data from file</translation>
    </message>
    <message>
        <source>File type not supported.</source>
        <translation>File type is not supported.</translation>
    </message>
    <message>
        <source>Import of this personal certificate is not allowed. Issuer's certificate was not found.</source>
        <translation>Import of this personal certificate is not allowed. Issuer's certificate was not found.</translation>
    </message>
    <message>
        <source>Incorrect password.</source>
        <translation>Incorrect password.</translation>
    </message>
    <message>
        <source>Key pair import</source>
        <translation>Key pair import</translation>
    </message>
    <message>
        <source>Key type is not supported.</source>
        <translation>Key type is not supported. The application supports only RSA keys.</translation>
    </message>
    <message>
        <source>Magic number is invalid.</source>
        <translation>Magic number is invalid.</translation>
    </message>
    <message>
        <source>Reason</source>
        <translation>Reason</translation>
    </message>
    <message>
        <source>The signature of the CMF file is invalid.</source>
        <translation>The signature of the CMF file is invalid.</translation>
    </message>
    <message>
        <source>The specified certificate is already stored on the smart card.</source>
        <translation>The specified certificate is already stored on the smart card.</translation>
    </message>
    <message>
        <source>The specified certificate is not a CA certificate.</source>
        <translation>The specified certificate is not a CA certificate.</translation>
    </message>
    <message>
        <source>The specified certificate is not a personal certificate.</source>
        <translation>The specified certificate is not a personal certificate.</translation>
    </message>
    <message>
        <source>The specified key pair is already stored on the smart card.</source>
        <translation>The specified key pair is already stored on the smart card.</translation>
    </message>
    <message>
        <source>Unknown error.</source>
        <translation>Unknown error.</translation>
    </message>
    <message>
        <source>Wrong length of the signature.</source>
        <translation>Wrong length of the signature.</translation>
    </message>
    <message>
        <source>failed_to_open_file</source>
        <translation>Failed to open file</translation>
    </message>
    <message>
        <source>failed_to_read_file</source>
        <translation>Failed to read data from file</translation>
    </message>
</context>
<context>
    <name>CPersonalCert</name>
    <message>
        <source>QC</source>
        <translation>QC</translation>
    </message>
    <message>
        <source>SC</source>
        <translation>SC</translation>
    </message>
</context>
<context>
    <name>CardManager</name>
    <message>
        <source>card_changed_message_text</source>
        <translation>The card was taken out and put back. Its contents have been read again: please repeat the operation.</translation>
    </message>
    <message>
        <source>card_changed_message_title</source>
        <translation>Card read again</translation>
    </message>
    <message>
        <source>NoReaderFound_message_text</source>
        <translation>Unable to find any card reader. Please check connection of the card reader and its driver installation.</translation>
    </message>
    <message>
        <source>NoReaderFound_message_title</source>
        <translation>No Card Reader</translation>
    </message>
    <message>
        <source>Unknown card reader</source>
        <translation>Unknown card reader</translation>
    </message>
</context>
<context>
    <name>CertificateView</name>
    <message>
        <source>Subject</source>
        <translation>Subject</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Issuer</source>
        <translation>Issuer</translation>
    </message>
    <message>
        <source>Valid from</source>
        <translation>Valid from</translation>
    </message>
    <message>
        <source>Valid to</source>
        <translation>Valid to</translation>
    </message>
    <message>
        <source>Serial number</source>
        <translation>Serial number</translation>
    </message>
    <message>
        <source>SHA-1 fingerprint</source>
        <translation>SHA-1 fingerprint</translation>
    </message>
    <message>
        <source>SHA-256 fingerprint</source>
        <translation>SHA-256 fingerprint</translation>
    </message>
</context>
<context>
    <name>CommonDialog</name>
    <message>
        <source>Error</source>
        <translation>Error</translation>
    </message>
</context>
<context>
    <name>JVOAuthCertView</name>
    <message>
        <source>Certificate</source>
        <translation>Certificate</translation>
    </message>
    <message>
        <source>addToTrusted_dialog_text</source>
        <translation>Add certificate to the list of trusted certificates within the Operating System?</translation>
    </message>
    <message>
        <source>addToTrusted_dialog_title</source>
        <translation>Add certificate to trusted</translation>
    </message>
    <message>
        <source>add_to_trusted</source>
        <translation>ADD TO TRUSTED...</translation>
    </message>
    <message>
        <source>add_to_trusted_button_statusBar_hover</source>
        <translation>Adds to a trusted certificates</translation>
    </message>
    <message>
        <source>all_files</source>
        <translation>All files</translation>
    </message>
    <message>
        <source>auth_cert_import</source>
        <translation>CERTIFICATE IMPORT</translation>
    </message>
    <message>
        <source>auth_cert_import_button_statusBar_hover</source>
        <translation>Imports a certification authority certificate into the smart card. Import from a CMF file.</translation>
    </message>
    <message>
        <source>certificate</source>
        <translation>certificate</translation>
    </message>
    <message>
        <source>certificate_type</source>
        <translation>certificate type</translation>
    </message>
    <message>
        <source>delete</source>
        <translation>DELETE</translation>
    </message>
    <message>
        <source>delete_authCert_dialog_text</source>
        <translation>Delete the CA certificate from smart card?</translation>
    </message>
    <message>
        <source>delete_authCert_dialog_title</source>
        <translation>Delete CA certificate</translation>
    </message>
    <message>
        <source>delete_cert_button_statusBar_hover</source>
        <translation>Removes the certificate from smart card</translation>
    </message>
    <message>
        <source>detail</source>
        <translation>DETAIL</translation>
    </message>
    <message>
        <source>detail_button_statusBar_hover</source>
        <translation>Opens certificate details window</translation>
    </message>
    <message>
        <source>export</source>
        <translation>EXPORT...</translation>
    </message>
    <message>
        <source>export_authCert_dialog_title</source>
        <translation>Select path and name of the file</translation>
    </message>
    <message>
        <source>export_button_statusBar_hover</source>
        <translation>Do you want to save certificate to a file?</translation>
    </message>
    <message>
        <source>import_authCert_dialog_title</source>
        <translation>Select a CA certificate to import</translation>
    </message>
    <message>
        <source>issued_for</source>
        <translation>issued for</translation>
    </message>
    <message>
        <source>issuer</source>
        <translation>issuer</translation>
    </message>
    <message>
        <source>key_type</source>
        <translation>key type</translation>
    </message>
    <message>
        <source>serial_number</source>
        <translation>serial number</translation>
    </message>
    <message>
        <source>validity</source>
        <translation>validity</translation>
    </message>
</context>
<context>
    <name>JVOCardInfoView</name>
    <message>
        <source>card_number</source>
        <translation>card number</translation>
    </message>
    <message>
        <source>card_type</source>
        <translation>card type</translation>
    </message>
    <message>
        <source>change_pin</source>
        <translation>CHANGE PIN</translation>
    </message>
    <message>
        <source>change_pin_button_statusBar_hover</source>
        <translation>Opens a dialog to change the current PIN of the card to a new one, that you choose.</translation>
    </message>
    <message>
        <source>choose_reader</source>
        <translation>CHOOSE CARD READER</translation>
    </message>
    <message>
        <source>choose_reader_button_statusBar_hover</source>
        <translation>Opens a window with a list of available card readers you can work with</translation>
    </message>
    <message>
        <source>free_card_capacity</source>
        <translation>free card capacity</translation>
    </message>
    <message>
        <source>free_containers</source>
        <translation>empty containers</translation>
    </message>
    <message>
        <source>pin</source>
        <translation>PIN</translation>
    </message>
    <message>
        <source>puk</source>
        <translation>PUK</translation>
    </message>
    <message>
        <source>reader</source>
        <translation>reader</translation>
    </message>
    <message>
        <source>reload_card</source>
        <translation>RELOAD CARD DATA</translation>
    </message>
    <message>
        <source>reload_card_button_statusBar_hover</source>
        <translation>Performs a data reload from the smart card</translation>
    </message>
    <message>
        <source>unblock_pin</source>
        <translation>UNBLOCK PIN</translation>
    </message>
    <message>
        <source>unblock_pin_button_statusBar_hover</source>
        <translation>Will open a window to unlock the card, if it was blocked with entering the wrong PIN repeatedly. The PUK must be entered in there.</translation>
    </message>
</context>
<context>
    <name>JVODialogAbout</name>
    <message>
        <source>CopyrightJVO</source>
        <translation>© 2026 JVO. Všechna práva vyhrazena. / All rights reserved.</translation>
    </message>
    <message>
        <source>FlatIcons</source>
        <translation>Icons: JVO design team, https://www.jvo.example/icons</translation>
    </message>
    <message>
        <source>NameOfApplication</source>
        <translation>Application name</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>aboutDialog_title</source>
        <translation>About application</translation>
    </message>
</context>
<context>
    <name>JVODialogChooseFile</name>
    <message>
        <source>fileDialog_title</source>
        <translation>Choose file</translation>
    </message>
</context>
<context>
    <name>JVODialogChooseReader</name>
    <message>
        <source>Storno</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>chooseReaderDialog_title</source>
        <translation>Choose card reader</translation>
    </message>
</context>
<context>
    <name>JVODialogPassword</name>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Storno</source>
        <translation>CANCEL</translation>
    </message>
    <message>
        <source>passwordDialog_label</source>
        <translation>Fill the password protecting private key</translation>
    </message>
    <message>
        <source>passwordDialog_title</source>
        <translation>Enter Password</translation>
    </message>
</context>
<context>
    <name>JVODialogSettings</name>
    <message>
        <source>...</source>
        <translation>...</translation>
    </message>
    <message>
        <source>LogFilePath</source>
        <translation>path to the log</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Storno</source>
        <translation>CANCEL</translation>
    </message>
    <message>
        <source>UseVirtualKeybord</source>
        <translation>virtual keyboard for entering PIN</translation>
    </message>
    <message>
        <source>all_files</source>
        <translation>All files</translation>
    </message>
    <message>
        <source>choose_log_path_dialog_title</source>
        <translation>Select path and name of the log file</translation>
    </message>
    <message>
        <source>settingsDialog_title</source>
        <translation>Settings</translation>
    </message>
</context>
<context>
    <name>JVODialogWindow</name>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Storno</source>
        <translation>CANCEL</translation>
    </message>
</context>
<context>
    <name>JVOEmptyView</name>
    <message>
        <source>no_object_selected</source>
        <translation>No object selected</translation>
    </message>
</context>
<context>
    <name>JVOLanguageToggle</name>
    <message>
        <source>switch_to_czech</source>
        <translation>Switch to czech language</translation>
    </message>
    <message>
        <source>switch_to_english</source>
        <translation>Switch to english language</translation>
    </message>
    <message>
        <source>switch_to_slovak</source>
        <translation>Switch to slovak language</translation>
    </message>
</context>
<context>
    <name>JVOLeftColumnToggle</name>
    <message>
        <source>card_info</source>
        <translation>Card information</translation>
    </message>
    <message>
        <source>card_info_selected_statusbar_text</source>
        <translation>Active card details</translation>
    </message>
    <message>
        <source>cert_autorities_certs</source>
        <translation>Certificate authority certificates</translation>
    </message>
    <message>
        <source>cert_autorities_certs_selected_statusbar_text</source>
        <translation>Select a certificate of a certification authority</translation>
    </message>
    <message>
        <source>personal_certs</source>
        <translation>Personal certificates</translation>
    </message>
    <message>
        <source>personal_certs_selected_statusbar_text</source>
        <translation>Select a personal certificate or a key pair</translation>
    </message>
</context>
<context>
    <name>JVOMenuBarWin</name>
    <message>
        <source>ApplicationTitle</source>
        <translation>Obelin</translation>
    </message>
    <message>
        <source>about_application</source>
        <translation>About</translation>
    </message>
    <message>
        <source>close</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>settings_label</source>
        <translation>Settings</translation>
    </message>
</context>
<context>
    <name>JVOMessage</name>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>JVOPINChange</name>
    <message>
        <source>EnterOldPin</source>
        <translation>current PIN</translation>
    </message>
    <message>
        <source>JVOChangePinDialog_title</source>
        <translation>PIN Change</translation>
    </message>
</context>
<context>
    <name>JVOPINField</name>
    <message>
        <source>PinDigitsOnly</source>
        <translation>Only the digits 0 to 9 can be entered. Delete the other characters.</translation>
    </message>
    <message>
        <source>PinLength</source>
        <translation>The PIN has 4 to 12 digits.</translation>
    </message>
    <message>
        <source>PinTooLong</source>
        <translation>At most 12 digits can be entered.</translation>
    </message>
    <message>
        <source>PinUseKeypad</source>
        <translation>Enter the digits with the keypad in this window.</translation>
    </message>
    <message>
        <source>PukLength</source>
        <translation>The PUK has 8 to 12 digits.</translation>
    </message>
</context>
<context>
    <name>JVOPINLogin</name>
    <message>
        <source>EnterPin</source>
        <translation>PIN</translation>
    </message>
    <message>
        <source>JVOPinDialog_title</source>
        <translation>Enter PIN</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Storno</source>
        <translation>CANCEL</translation>
    </message>
</context>
<context>
    <name>JVOPINPadWindow</name>
    <message>
        <source>JVOPinDialog_title</source>
        <translation>Enter PIN</translation>
    </message>
    <message>
        <source>PINPadChangePin_text</source>
        <translation>At first, type current PIN on the PIN-pad reader. After that, type your new PIN twice.</translation>
    </message>
    <message>
        <source>PINPadChangePin_title</source>
        <translation>PIN Change</translation>
    </message>
    <message>
        <source>PINPadLoginPUK_text</source>
        <translation>Type PUK on the PIN-pad reader.</translation>
    </message>
    <message>
        <source>PINPadLoginPUK_title</source>
        <translation>Enter PUK</translation>
    </message>
    <message>
        <source>PINPadLogin_text</source>
        <translation>Type PIN on the PIN-pad reader.</translation>
    </message>
    <message>
        <source>PINPadLogin_title</source>
        <translation>Enter PIN</translation>
    </message>
    <message>
        <source>PINPadUnlockPin_text</source>
        <translation>At first, type the card PUK on the PIN-pad reader. After that, type your new PIN twice.</translation>
    </message>
    <message>
        <source>PINPadUnlockPin_title</source>
        <translation>Unblock PIN</translation>
    </message>
</context>
<context>
    <name>JVOPINUnlock</name>
    <message>
        <source>EnterNewPin</source>
        <translation>new PIN</translation>
    </message>
    <message>
        <source>EnterNewPinAgain</source>
        <translation>new PIN Again</translation>
    </message>
    <message>
        <source>EnterPUK</source>
        <translation>PUK</translation>
    </message>
    <message>
        <source>JVOUnblockPinDialog_title</source>
        <translation>Unblock PIN</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>PinsNotEqual</source>
        <translation>The new PIN fields are not equal!</translation>
    </message>
    <message>
        <source>Storno</source>
        <translation>CANCEL</translation>
    </message>
</context>
<context>
    <name>JVOPersonalCertView</name>
    <message>
        <source>Certificate</source>
        <translation>Certificate</translation>
    </message>
    <message>
        <source>all_files</source>
        <translation>All files</translation>
    </message>
    <message>
        <source>certificate</source>
        <translation>certificate</translation>
    </message>
    <message>
        <source>certificate_type</source>
        <translation>certificate type</translation>
    </message>
    <message>
        <source>delete</source>
        <translation>DELETE</translation>
    </message>
    <message>
        <source>delete_cert_button_statusBar_hover</source>
        <translation>Removes the certificate from smart card</translation>
    </message>
    <message>
        <source>delete_keyPair_button_statusBar_hover</source>
        <translation>Removes the key pair from smart card</translation>
    </message>
    <message>
        <source>delete_keyPair_dialog_text</source>
        <translation>Delete the key pair from smart card?</translation>
    </message>
    <message>
        <source>delete_keyPair_dialog_title</source>
        <translation>Delete key pair</translation>
    </message>
    <message>
        <source>delete_personalCert_dialog_text</source>
        <translation>Delete the personal certificate?</translation>
    </message>
    <message>
        <source>delete_personalCert_dialog_title</source>
        <translation>Delete personal certificate</translation>
    </message>
    <message>
        <source>detail</source>
        <translation>DETAIL</translation>
    </message>
    <message>
        <source>detail_button_statusBar_hover</source>
        <translation>Opens certificate details window</translation>
    </message>
    <message>
        <source>export</source>
        <translation>EXPORT...</translation>
    </message>
    <message>
        <source>export_button_statusBar_hover</source>
        <translation>Do you want to save certificate to a file?</translation>
    </message>
    <message>
        <source>export_personalCert_dialog_title</source>
        <translation>Select path and name of the file</translation>
    </message>
    <message>
        <source>import_cert</source>
        <translation>CERTIFICATE IMPORT</translation>
    </message>
    <message>
        <source>import_key+pair</source>
        <translation>KEY PAIR IMPORT</translation>
    </message>
    <message>
        <source>import_keyPair_dialog_title</source>
        <translation>Select a key pair to import</translation>
    </message>
    <message>
        <source>import_keypair_button_statusBar_hover</source>
        <translation>Imports a key pair into the smart card. Import from a PFX or P12 file.</translation>
    </message>
    <message>
        <source>import_personalCert_dialog_title</source>
        <translation>Select a personal certificate to import</translation>
    </message>
    <message>
        <source>issued_for</source>
        <translation>issued for</translation>
    </message>
    <message>
        <source>issuer</source>
        <translation>issuer</translation>
    </message>
    <message>
        <source>jvo_id</source>
        <translation>JVO identifier</translation>
    </message>
    <message>
        <source>keyPair</source>
        <translation>Key Pair</translation>
    </message>
    <message>
        <source>key_origin</source>
        <translation>Key Origin</translation>
    </message>
    <message>
        <source>key_purpose</source>
        <translation>Key Purpose</translation>
    </message>
    <message>
        <source>key_type</source>
        <translation>key type</translation>
    </message>
    <message>
        <source>mpsv_id</source>
        <translation>MPSV identifier</translation>
    </message>
    <message>
        <source>personal_cert_import_button_statusBar_hover</source>
        <translation>Imports a personal certificate into the smart card. Import from a PEM, DER, CER, PFX or P12 file.</translation>
    </message>
    <message>
        <source>serial_number</source>
        <translation>serial number</translation>
    </message>
    <message>
        <source>validity</source>
        <translation>validity</translation>
    </message>
</context>
<context>
    <name>JVORightColumn</name>
    <message>
        <source>auth_cert_detail</source>
        <translation>2. CA certificate detail</translation>
    </message>
    <message>
        <source>card_info_detail</source>
        <translation>2. card information</translation>
    </message>
    <message>
        <source>key_pair_detail</source>
        <translation>2. key pair detail</translation>
    </message>
    <message>
        <source>personal_cert_detail</source>
        <translation>2. personal certificate detail</translation>
    </message>
    <message>
        <source>right_column_title</source>
        <translation>2. object detail</translation>
    </message>
</context>
<context>
    <name>JVOStatusBar</name>
    <message>
        <source>URL_JVO</source>
        <translation>https://www.jvo.example/en/</translation>
    </message>
    <message>
        <source>go_to_jvo_web</source>
        <translation>Go to the JVO web pages</translation>
    </message>
</context>
<context>
    <name>JVOTitleBarNoFrame</name>
    <message>
        <source>about_application</source>
        <translation>About application</translation>
    </message>
    <message>
        <source>help_label</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>open_settings</source>
        <translation>Open application settings window</translation>
    </message>
    <message>
        <source>settings_label</source>
        <translation>Settings</translation>
    </message>
</context>
<context>
    <name>JVOTwoColumnView</name>
    <message>
        <source>left_column_title</source>
        <translation>1. choose object</translation>
    </message>
    <message>
        <source>right_column_title</source>
        <translation>2. object detail</translation>
    </message>
</context>
<context>
    <name>PKCSWorker</name>
    <message>
        <source>Change PIN</source>
        <translation>Change PIN</translation>
    </message>
    <message>
        <source>Deleting Certificate</source>
        <translation>Deleting Certificate</translation>
    </message>
    <message>
        <source>Deleting Key Pair</source>
        <translation>Deleting Key Pair</translation>
    </message>
    <message>
        <source>Error while parsing the certificate.</source>
        <translation>Error while parsing the certificate.</translation>
    </message>
    <message>
        <source>Importing Certificate</source>
        <translation>Importing Certificate</translation>
    </message>
    <message>
        <source>Importing Key Pair</source>
        <translation>Importing Key Pair</translation>
    </message>
    <message>
        <source>Operation was canceled.</source>
        <translation>The operation was canceled.</translation>
    </message>
    <message>
        <source>PIN was changed.</source>
        <translation>PIN was changed.</translation>
    </message>
    <message>
        <source>PIN was unblocked.</source>
        <translation>PIN was unblocked.</translation>
    </message>
    <message>
        <source>Unblock PIN</source>
        <translation>Unblock PIN</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Application is not initialized.</source>
        <translation>Application is not initialized.</translation>
    </message>
    <message>
        <source>Could not load the PKCS #11 library.</source>
        <translation>Could not load the PKCS #11 library.</translation>
    </message>
    <message>
        <source>Error number</source>
        <translation>Error number</translation>
    </message>
    <message>
        <source>Error while creating memory BIO from a buffer.</source>
        <translation>Error while creating memory BIO from a buffer.</translation>
    </message>
    <message>
        <source>Error while finalizing message digest.</source>
        <translation>Error while finalizing message digest.</translation>
    </message>
    <message>
        <source>Error while reading RSA public key from PEM.</source>
        <translation>Error while reading RSA public key in PEM format.</translation>
    </message>
    <message>
        <source>Error while updating message digest.</source>
        <translation>Error while updating message digest.</translation>
    </message>
    <message>
        <source>Function name</source>
        <translation>Function name</translation>
    </message>
    <message>
        <source>Function was invoked with an invalid argument.</source>
        <translation>Function was invoked with an invalid argument.</translation>
    </message>
    <message>
        <source>Hash must not be empty.</source>
        <translation>Hash must not be empty.</translation>
    </message>
    <message>
        <source>Initialization failed</source>
        <translation>Initialization failed</translation>
    </message>
    <message>
        <source>Message</source>
        <translation>Message</translation>
    </message>
    <message>
        <source>No card reader selected.</source>
        <translation>No card reader selected.</translation>
    </message>
    <message>
        <source>Operation in the OpenSSL library failed.</source>
        <translation>Operation in the OpenSSL library failed.</translation>
    </message>
    <message>
        <source>PKCS #11 library error</source>
        <translation>PKCS #11 library error</translation>
    </message>
    <message>
        <source>Parameter name</source>
        <translation>Parameter name</translation>
    </message>
    <message>
        <source>SHA224 is not supported by this version of OpenSSL.</source>
        <translation>SHA224 is not supported by this version of OpenSSL.</translation>
    </message>
    <message>
        <source>SHA256 is not supported by this version of OpenSSL.</source>
        <translation>SHA256 is not supported by this version of OpenSSL.</translation>
    </message>
    <message>
        <source>SHA384 is not supported by this version of OpenSSL.</source>
        <translation>SHA384 is not supported by this version of OpenSSL.</translation>
    </message>
    <message>
        <source>SHA512 is not supported by this version of OpenSSL.</source>
        <translation>SHA512 is not supported by this version of OpenSSL.</translation>
    </message>
    <message>
        <source>The argument cannot be NULL</source>
        <translation>The argument cannot be NULL</translation>
    </message>
    <message>
        <source>The argument does not contain a valid OpenSSL key.</source>
        <translation>The argument does not contain a valid OpenSSL key.</translation>
    </message>
    <message>
        <source>The argument does not identify any valid hash algorithm.</source>
        <translation>The argument value does not identify any valid hash algorithm.</translation>
    </message>
    <message>
        <source>The signature length must not be 0.</source>
        <translation>The signature length must not be 0.</translation>
    </message>
    <message>
        <source>about</source>
        <translation>About</translation>
    </message>
    <message>
        <source>quit</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>settings</source>
        <translation>Settings</translation>
    </message>
</context>
<context>
    <name>Worker</name>
    <message>
        <source>Error</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>Incorrect PIN.</source>
        <translation>Incorrect PIN.</translation>
    </message>
    <message>
        <source>Login</source>
        <translation>Login</translation>
    </message>
    <message>
        <source>Operation was canceled.</source>
        <translation>The operation was canceled.</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>ApplicationTitle</source>
        <translation>Obelin</translation>
    </message>
    <message>
        <source>statusBar_text</source>
        <translation>Status bar text</translation>
    </message>
</context>
<context>
    <name>main2</name>
    <message>
        <source>ApplicationTitle</source>
        <translation>Obelin</translation>
    </message>
</context>
</TS>
