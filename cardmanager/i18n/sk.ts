<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="sk_SK">
<context>
    <name>BusyIndicator</name>
    <message>
        <source>Operation in progress</source>
        <translation>Prebieha operácia</translation>
    </message>
</context>
<context>
    <name>CAuthCert</name>
    <message>
        <source>Certificate successfully added to trusted.</source>
        <translation>Certifikát bol úspešne pridaný medzi dôveryhodné.</translation>
    </message>
    <message>
        <source>Error while adding certificate to trusted.</source>
        <translation>Chyba pri pridávaní certifikátu medzi dôveryhodné.</translation>
    </message>
    <message>
        <source>Error while parsing the certificate.</source>
        <translation>Chyba pri spracovaní certifikátu.</translation>
    </message>
    <message>
        <source>Info</source>
        <translation>Informácia</translation>
    </message>
</context>
<context>
    <name>CCardInfo</name>
    <message>
        <source>pin_count_low</source>
        <translation>Zle zadaný PIN (aspoň raz)</translation>
    </message>
    <message>
        <source>pin_final_try</source>
        <translation>PIN zostáva posledný pokus</translation>
    </message>
    <message>
        <source>pin_locked</source>
        <translation>PIN zablokovaný</translation>
    </message>
    <message>
        <source>pin_ok</source>
        <translation>PIN OK</translation>
    </message>
    <message>
        <source>pin_status_unknown</source>
        <translation>Stav PINu neznámy</translation>
    </message>
    <message>
        <source>puk_count_low</source>
        <translation>Zle zadaný PUK (aspoň raz)</translation>
    </message>
    <message>
        <source>puk_final_try</source>
        <translation>PUK zostáva posledný pokus</translation>
    </message>
    <message>
        <source>puk_locked</source>
        <translation>PUK zablokovaný</translation>
    </message>
    <message>
        <source>puk_ok</source>
        <translation>PUK OK</translation>
    </message>
    <message>
        <source>puk_status_unknown</source>
        <translation>Stav PUKu neznámy</translation>
    </message>
    <message>
        <source>unavailable information</source>
        <translation>Nedostupná informácia</translation>
    </message>
</context>
<context>
    <name>CCertificate</name>
    <message>
        <source>Certificate export</source>
        <translation>Export certifikátu</translation>
    </message>
    <message>
        <source>Certificate succesfully exported to file</source>
        <translation>Certifikát bol úspešne exportovaný do súboru</translation>
    </message>
    <message>
        <source>Error in displaying certificate detail.</source>
        <translation>Chyba pri zobrazení detailu certifikátu.</translation>
    </message>
    <message>
        <source>Error while parsing the certificate.</source>
        <translation>Chyba pri spracovaní certifikátu.</translation>
    </message>
    <message>
        <source>Export certificate</source>
        <translation>Export certifikátu</translation>
    </message>
    <message>
        <source>Failed to open file</source>
        <translation>Súbor sa nepodarilo otvoriť</translation>
    </message>
    <message>
        <source>Failed to write data to file</source>
        <translation>Údaje sa nepodarilo zapísať do súboru</translation>
    </message>
    <message>
        <source>File type is not supported.</source>
        <translation>Typ súboru nie je podporovaný.</translation>
    </message>
    <message>
        <source>bits</source>
        <translation>bitov</translation>
    </message>
    <message>
        <source>from</source>
        <translation>od</translation>
    </message>
    <message>
        <source>qualified_cert</source>
        <translation>kvalifikovaný certifikát</translation>
    </message>
    <message>
        <source>standard_cert</source>
        <translation>komerčný certifikát</translation>
    </message>
    <message>
        <source>to</source>
        <translation>do</translation>
    </message>
</context>
<context>
    <name>CContainer</name>
    <message>
        <source>new_key_pair</source>
        <translation>Nový pár kľúčov</translation>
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
        <translation>KC</translation>
    </message>
    <message>
        <source>bits</source>
        <translation>bitov</translation>
    </message>
    <message>
        <source>exchange_key</source>
        <translation>Šifrovací kľúč</translation>
    </message>
    <message>
        <source>key_generated</source>
        <translation>Kľúč bol vygenerovaný v čipovej karte</translation>
    </message>
    <message>
        <source>key_imported</source>
        <translation>Kľúč bol importovaný do čipovej karty</translation>
    </message>
    <message>
        <source>key_pair</source>
        <translation>pár kľúčov</translation>
    </message>
    <message>
        <source>signature_key</source>
        <translation>Podpisový kľúč</translation>
    </message>
</context>
<context>
    <name>CModel</name>
    <message>
        <source>CA certificate can be imported only from a .cmf file.</source>
        <translation>Certifikát certifikačnej autority je možné importovať iba zo súboru .cmf.</translation>
    </message>
    <message>
        <source>CMF file verification failed.</source>
        <translation>Overenie súboru CMF zlyhalo.</translation>
    </message>
    <message>
        <source>Certificate import</source>
        <translation>Import certifikátu</translation>
    </message>
    <message>
        <source>Error while parsing the certificate.</source>
        <translation>Chyba pri spracovaní certifikátu.</translation>
    </message>
    <message>
        <source>Failed to import data from PFX file.</source>
        <translation>Údaje zo súboru PFX sa nepodarilo importovať.</translation>
    </message>
    <message>
        <source>Failed to import the certificate.</source>
        <translation>Certifikát sa nepodarilo importovať.</translation>
    </message>
    <message>
        <source>Failed to open file</source>
        <translation>Súbor sa nepodarilo otvoriť</translation>
    </message>
    <message>
        <source>Failed to parse the PFX file.</source>
        <translation>Súbor PFX sa nepodarilo spracovať.</translation>
    </message>
    <message>
        <source>Failed to parse the certificate from the PFX file.</source>
        <translation>Certifikát zo súboru PFX sa nepodarilo spracovať.</translation>
    </message>
    <message>
        <source>Failed to read file</source>
        <translation>Údaje zo súboru sa nepodarilo prečítať</translation>
    </message>
    <message>
        <source>File type not supported.</source>
        <translation>Typ súboru nie je podporovaný.</translation>
    </message>
    <message>
        <source>Import of this personal certificate is not allowed. Issuer's certificate was not found.</source>
        <translation>Import tohto osobného certifikátu nie je povolený. Certifikát vydavateľa sa nenašiel.</translation>
    </message>
    <message>
        <source>Incorrect password.</source>
        <translation>Nesprávne heslo.</translation>
    </message>
    <message>
        <source>Key pair import</source>
        <translation>Import páru kľúčov</translation>
    </message>
    <message>
        <source>Key type is not supported.</source>
        <translation>Typ kľúča nie je podporovaný. Aplikácia podporuje iba kľúče RSA.</translation>
    </message>
    <message>
        <source>Magic number is invalid.</source>
        <translation>Identifikátor formátu súboru je neplatný.</translation>
    </message>
    <message>
        <source>Reason</source>
        <translation>Dôvod</translation>
    </message>
    <message>
        <source>The signature of the CMF file is invalid.</source>
        <translation>Podpis súboru CMF je neplatný.</translation>
    </message>
    <message>
        <source>The specified certificate is already stored on the smart card.</source>
        <translation>Zadaný certifikát je už uložený v čipovej karte.</translation>
    </message>
    <message>
        <source>The specified certificate is not a CA certificate.</source>
        <translation>Zadaný certifikát nie je certifikátom certifikačnej autority.</translation>
    </message>
    <message>
        <source>The specified certificate is not a personal certificate.</source>
        <translation>Zadaný certifikát nie je osobným certifikátom.</translation>
    </message>
    <message>
        <source>The specified key pair is already stored on the smart card.</source>
        <translation>Zadaný pár kľúčov je už uložený v čipovej karte.</translation>
    </message>
    <message>
        <source>Unknown error.</source>
        <translation>Neznáma chyba.</translation>
    </message>
    <message>
        <source>Wrong length of the signature.</source>
        <translation>Nesprávna dĺžka podpisu.</translation>
    </message>
    <message>
        <source>failed_to_open_file</source>
        <translation>Súbor sa nepodarilo otvoriť</translation>
    </message>
    <message>
        <source>failed_to_read_file</source>
        <translation>Údaje zo súboru sa nepodarilo prečítať</translation>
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
        <translation>KC</translation>
    </message>
</context>
<context>
    <name>CardManager</name>
    <message>
        <source>card_changed_message_text</source>
        <translation>Karta bola vybraná a znova vložená. Jej obsah bol znova načítaný, zopakujte prosím operáciu.</translation>
    </message>
    <message>
        <source>card_changed_message_title</source>
        <translation>Karta znova načítaná</translation>
    </message>
    <message>
        <source>NoReaderFound_message_text</source>
        <translation>Nepodarilo sa nájsť žiadnu čítačku kariet. Skontrolujte, prosím, pripojenie čítačky a inštaláciu jej ovládača.</translation>
    </message>
    <message>
        <source>NoReaderFound_message_title</source>
        <translation>Žiadna čítačka kariet</translation>
    </message>
    <message>
        <source>Unknown card reader</source>
        <translation>Neznáma čítačka kariet</translation>
    </message>
</context>
<context>
    <name>CertificateView</name>
    <message>
        <source>Subject</source>
        <translation>Predmet</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Zavrieť</translation>
    </message>
    <message>
        <source>Issuer</source>
        <translation>Vydavateľ</translation>
    </message>
    <message>
        <source>Valid from</source>
        <translation>Platný od</translation>
    </message>
    <message>
        <source>Valid to</source>
        <translation>Platný do</translation>
    </message>
    <message>
        <source>Serial number</source>
        <translation>Sériové číslo</translation>
    </message>
    <message>
        <source>SHA-1 fingerprint</source>
        <translation>Odtlačok SHA-1</translation>
    </message>
    <message>
        <source>SHA-256 fingerprint</source>
        <translation>Odtlačok SHA-256</translation>
    </message>
</context>
<context>
    <name>CommonDialog</name>
    <message>
        <source>Error</source>
        <translation>Chyba</translation>
    </message>
</context>
<context>
    <name>JVOAuthCertView</name>
    <message>
        <source>Certificate</source>
        <translation>Certifikát</translation>
    </message>
    <message>
        <source>addToTrusted_dialog_text</source>
        <translation>Pridať certifikát do zoznamu dôveryhodných certifikátov operačného systému?</translation>
    </message>
    <message>
        <source>addToTrusted_dialog_title</source>
        <translation>Pridať certifikát medzi dôveryhodné</translation>
    </message>
    <message>
        <source>add_to_trusted</source>
        <translation>PRIDAŤ MEDZI DÔVERYHODNÉ...</translation>
    </message>
    <message>
        <source>add_to_trusted_button_statusBar_hover</source>
        <translation>Pridá certifikát medzi dôveryhodné certifikáty</translation>
    </message>
    <message>
        <source>all_files</source>
        <translation>Všetky súbory</translation>
    </message>
    <message>
        <source>auth_cert_import</source>
        <translation>IMPORT CERTIFIKÁTU</translation>
    </message>
    <message>
        <source>auth_cert_import_button_statusBar_hover</source>
        <translation>Importuje certifikát certifikačnej autority do čipovej karty. Import zo súboru CMF.</translation>
    </message>
    <message>
        <source>certificate</source>
        <translation>certifikát</translation>
    </message>
    <message>
        <source>certificate_type</source>
        <translation>typ certifikátu</translation>
    </message>
    <message>
        <source>delete</source>
        <translation>ZMAZAŤ</translation>
    </message>
    <message>
        <source>delete_authCert_dialog_text</source>
        <translation>Zmazať certifikát certifikačnej autority z čipovej karty?</translation>
    </message>
    <message>
        <source>delete_authCert_dialog_title</source>
        <translation>Zmazať certifikát certifikačnej autority</translation>
    </message>
    <message>
        <source>delete_cert_button_statusBar_hover</source>
        <translation>Odstráni certifikát z čipovej karty</translation>
    </message>
    <message>
        <source>detail</source>
        <translation>DETAIL</translation>
    </message>
    <message>
        <source>detail_button_statusBar_hover</source>
        <translation>Otvorí okno s detailmi certifikátu</translation>
    </message>
    <message>
        <source>export</source>
        <translation>EXPORTOVAŤ...</translation>
    </message>
    <message>
        <source>export_authCert_dialog_title</source>
        <translation>Vyberte cestu a názov súboru</translation>
    </message>
    <message>
        <source>export_button_statusBar_hover</source>
        <translation>Chcete uložiť certifikát do súboru?</translation>
    </message>
    <message>
        <source>import_authCert_dialog_title</source>
        <translation>Vyberte certifikát certifikačnej autority na import</translation>
    </message>
    <message>
        <source>issued_for</source>
        <translation>vydaný pre</translation>
    </message>
    <message>
        <source>issuer</source>
        <translation>vydavateľ</translation>
    </message>
    <message>
        <source>key_type</source>
        <translation>typ kľúča</translation>
    </message>
    <message>
        <source>serial_number</source>
        <translation>sériové číslo</translation>
    </message>
    <message>
        <source>validity</source>
        <translation>platnosť</translation>
    </message>
</context>
<context>
    <name>JVOCardInfoView</name>
    <message>
        <source>card_number</source>
        <translation>číslo karty</translation>
    </message>
    <message>
        <source>card_type</source>
        <translation>typ karty</translation>
    </message>
    <message>
        <source>change_pin</source>
        <translation>ZMENIŤ PIN</translation>
    </message>
    <message>
        <source>change_pin_button_statusBar_hover</source>
        <translation>Otvorí dialóg na zmenu súčasného PINu karty na nový, ktorý si zvolíte.</translation>
    </message>
    <message>
        <source>choose_reader</source>
        <translation>VYBRAŤ ČÍTAČKU KARIET</translation>
    </message>
    <message>
        <source>choose_reader_button_statusBar_hover</source>
        <translation>Otvorí okno so zoznamom dostupných čítačiek kariet, s ktorými môžete pracovať</translation>
    </message>
    <message>
        <source>free_card_capacity</source>
        <translation>voľná kapacita karty</translation>
    </message>
    <message>
        <source>free_containers</source>
        <translation>prázdne kontajnery</translation>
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
        <translation>čítačka</translation>
    </message>
    <message>
        <source>reload_card</source>
        <translation>ZNOVA NAČÍTAŤ ÚDAJE KARTY</translation>
    </message>
    <message>
        <source>reload_card_button_statusBar_hover</source>
        <translation>Znova načíta údaje z čipovej karty</translation>
    </message>
    <message>
        <source>unblock_pin</source>
        <translation>ODBLOKOVAŤ PIN</translation>
    </message>
    <message>
        <source>unblock_pin_button_statusBar_hover</source>
        <translation>Otvorí okno na odblokovanie karty, ak bola zablokovaná opakovaným zadaním chybného PINu. Je v ňom potrebné zadať PUK.</translation>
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
        <translation>Názov aplikácie</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>Verzia</translation>
    </message>
    <message>
        <source>aboutDialog_title</source>
        <translation>O aplikácii</translation>
    </message>
</context>
<context>
    <name>JVODialogChooseFile</name>
    <message>
        <source>fileDialog_title</source>
        <translation>Vyberte súbor</translation>
    </message>
</context>
<context>
    <name>JVODialogChooseReader</name>
    <message>
        <source>Storno</source>
        <translation>Storno</translation>
    </message>
    <message>
        <source>chooseReaderDialog_title</source>
        <translation>Vyberte čítačku kariet</translation>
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
        <translation>STORNO</translation>
    </message>
    <message>
        <source>passwordDialog_label</source>
        <translation>Zadajte heslo chrániace súkromný kľúč</translation>
    </message>
    <message>
        <source>passwordDialog_title</source>
        <translation>Zadajte heslo</translation>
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
        <translation>cesta k logu</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Storno</source>
        <translation>STORNO</translation>
    </message>
    <message>
        <source>UseVirtualKeybord</source>
        <translation>virtuálna klávesnica na zadanie PINu</translation>
    </message>
    <message>
        <source>all_files</source>
        <translation>Všetky súbory</translation>
    </message>
    <message>
        <source>choose_log_path_dialog_title</source>
        <translation>Vyberte cestu a názov súboru logu</translation>
    </message>
    <message>
        <source>settingsDialog_title</source>
        <translation>Nastavenia</translation>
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
        <translation>STORNO</translation>
    </message>
</context>
<context>
    <name>JVOEmptyView</name>
    <message>
        <source>no_object_selected</source>
        <translation>Nie je vybraný žiadny objekt</translation>
    </message>
</context>
<context>
    <name>JVOLanguageToggle</name>
    <message>
        <source>switch_to_czech</source>
        <translation>Prepnúť do češtiny</translation>
    </message>
    <message>
        <source>switch_to_english</source>
        <translation>Prepnúť do angličtiny</translation>
    </message>
    <message>
        <source>switch_to_slovak</source>
        <translation>Prepnúť do slovenčiny</translation>
    </message>
</context>
<context>
    <name>JVOLeftColumnToggle</name>
    <message>
        <source>card_info</source>
        <translation>Informácie o karte</translation>
    </message>
    <message>
        <source>card_info_selected_statusbar_text</source>
        <translation>Podrobnosti o aktívnej karte</translation>
    </message>
    <message>
        <source>cert_autorities_certs</source>
        <translation>Certifikáty certifikačných autorít</translation>
    </message>
    <message>
        <source>cert_autorities_certs_selected_statusbar_text</source>
        <translation>Vyberte certifikát certifikačnej autority</translation>
    </message>
    <message>
        <source>personal_certs</source>
        <translation>Osobné certifikáty</translation>
    </message>
    <message>
        <source>personal_certs_selected_statusbar_text</source>
        <translation>Vyberte osobný certifikát alebo pár kľúčov</translation>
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
        <translation>O aplikácii</translation>
    </message>
    <message>
        <source>close</source>
        <translation>Zavrieť</translation>
    </message>
    <message>
        <source>settings_label</source>
        <translation>Nastavenia</translation>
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
        <translation>súčasný PIN</translation>
    </message>
    <message>
        <source>JVOChangePinDialog_title</source>
        <translation>Zmena PINu</translation>
    </message>
</context>
<context>
    <name>JVOPINField</name>
    <message>
        <source>PinDigitsOnly</source>
        <translation>Zadať možno iba číslice 0 až 9. Ostatné znaky vymažte.</translation>
    </message>
    <message>
        <source>PinLength</source>
        <translation>PIN má 4 až 12 číslic.</translation>
    </message>
    <message>
        <source>PinTooLong</source>
        <translation>Zadať možno najviac 12 číslic.</translation>
    </message>
    <message>
        <source>PinUseKeypad</source>
        <translation>Číslice zadajte klávesnicou v tomto okne.</translation>
    </message>
    <message>
        <source>PukLength</source>
        <translation>PUK má 8 až 12 číslic.</translation>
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
        <translation>Zadajte PIN</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Storno</source>
        <translation>STORNO</translation>
    </message>
</context>
<context>
    <name>JVOPINPadWindow</name>
    <message>
        <source>JVOPinDialog_title</source>
        <translation>Zadajte PIN</translation>
    </message>
    <message>
        <source>PINPadChangePin_text</source>
        <translation>Zadajte najprv starý PIN, potom nový PIN dvakrát za sebou na PIN-pad čítačke.</translation>
    </message>
    <message>
        <source>PINPadChangePin_title</source>
        <translation>Zmena PINu</translation>
    </message>
    <message>
        <source>PINPadLoginPUK_text</source>
        <translation>Zadajte PUK na PIN-pad čítačke.</translation>
    </message>
    <message>
        <source>PINPadLoginPUK_title</source>
        <translation>Zadajte PUK</translation>
    </message>
    <message>
        <source>PINPadLogin_text</source>
        <translation>Zadajte PIN na PIN-pad čítačke.</translation>
    </message>
    <message>
        <source>PINPadLogin_title</source>
        <translation>Zadajte PIN</translation>
    </message>
    <message>
        <source>PINPadUnlockPin_text</source>
        <translation>Zadajte najprv PUK, potom nový PIN dvakrát za sebou na PIN-pad čítačke.</translation>
    </message>
    <message>
        <source>PINPadUnlockPin_title</source>
        <translation>Odblokovanie PINu</translation>
    </message>
</context>
<context>
    <name>JVOPINUnlock</name>
    <message>
        <source>EnterNewPin</source>
        <translation>nový PIN</translation>
    </message>
    <message>
        <source>EnterNewPinAgain</source>
        <translation>nový PIN znova</translation>
    </message>
    <message>
        <source>EnterPUK</source>
        <translation>PUK</translation>
    </message>
    <message>
        <source>JVOUnblockPinDialog_title</source>
        <translation>Odblokovanie PINu</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>PinsNotEqual</source>
        <translation>Pole nového PIN sa nezhodujú!</translation>
    </message>
    <message>
        <source>Storno</source>
        <translation>STORNO</translation>
    </message>
</context>
<context>
    <name>JVOPersonalCertView</name>
    <message>
        <source>Certificate</source>
        <translation>Certifikát</translation>
    </message>
    <message>
        <source>all_files</source>
        <translation>Všetky súbory</translation>
    </message>
    <message>
        <source>certificate</source>
        <translation>certifikát</translation>
    </message>
    <message>
        <source>certificate_type</source>
        <translation>typ certifikátu</translation>
    </message>
    <message>
        <source>delete</source>
        <translation>ZMAZAŤ</translation>
    </message>
    <message>
        <source>delete_cert_button_statusBar_hover</source>
        <translation>Odstráni certifikát z čipovej karty</translation>
    </message>
    <message>
        <source>delete_keyPair_button_statusBar_hover</source>
        <translation>Odstráni pár kľúčov z čipovej karty</translation>
    </message>
    <message>
        <source>delete_keyPair_dialog_text</source>
        <translation>Zmazať pár kľúčov z čipovej karty?</translation>
    </message>
    <message>
        <source>delete_keyPair_dialog_title</source>
        <translation>Zmazať pár kľúčov</translation>
    </message>
    <message>
        <source>delete_personalCert_dialog_text</source>
        <translation>Zmazať osobný certifikát?</translation>
    </message>
    <message>
        <source>delete_personalCert_dialog_title</source>
        <translation>Zmazať osobný certifikát</translation>
    </message>
    <message>
        <source>detail</source>
        <translation>DETAIL</translation>
    </message>
    <message>
        <source>detail_button_statusBar_hover</source>
        <translation>Otvorí okno s detailmi certifikátu</translation>
    </message>
    <message>
        <source>export</source>
        <translation>EXPORTOVAŤ...</translation>
    </message>
    <message>
        <source>export_button_statusBar_hover</source>
        <translation>Chcete uložiť certifikát do súboru?</translation>
    </message>
    <message>
        <source>export_personalCert_dialog_title</source>
        <translation>Vyberte cestu a názov súboru</translation>
    </message>
    <message>
        <source>import_cert</source>
        <translation>IMPORT CERTIFIKÁTU</translation>
    </message>
    <message>
        <source>import_key+pair</source>
        <translation>IMPORT PÁRU KĽÚČOV</translation>
    </message>
    <message>
        <source>import_keyPair_dialog_title</source>
        <translation>Vyberte pár kľúčov na import</translation>
    </message>
    <message>
        <source>import_keypair_button_statusBar_hover</source>
        <translation>Importuje pár kľúčov do čipovej karty. Import zo súboru PFX alebo P12.</translation>
    </message>
    <message>
        <source>import_personalCert_dialog_title</source>
        <translation>Vyberte osobný certifikát na import</translation>
    </message>
    <message>
        <source>issued_for</source>
        <translation>vydaný pre</translation>
    </message>
    <message>
        <source>issuer</source>
        <translation>vydavateľ</translation>
    </message>
    <message>
        <source>jvo_id</source>
        <translation>identifikátor JVO</translation>
    </message>
    <message>
        <source>keyPair</source>
        <translation>Pár kľúčov</translation>
    </message>
    <message>
        <source>key_origin</source>
        <translation>Pôvod kľúča</translation>
    </message>
    <message>
        <source>key_purpose</source>
        <translation>Účel kľúča</translation>
    </message>
    <message>
        <source>key_type</source>
        <translation>typ kľúča</translation>
    </message>
    <message>
        <source>mpsv_id</source>
        <translation>identifikátor MPSV</translation>
    </message>
    <message>
        <source>personal_cert_import_button_statusBar_hover</source>
        <translation>Importuje osobný certifikát do čipovej karty. Import zo súboru PEM, DER, CER, PFX alebo P12.</translation>
    </message>
    <message>
        <source>serial_number</source>
        <translation>sériové číslo</translation>
    </message>
    <message>
        <source>validity</source>
        <translation>platnosť</translation>
    </message>
</context>
<context>
    <name>JVORightColumn</name>
    <message>
        <source>auth_cert_detail</source>
        <translation>2. detail certifikátu certifikačnej autority</translation>
    </message>
    <message>
        <source>card_info_detail</source>
        <translation>2. informácie o karte</translation>
    </message>
    <message>
        <source>key_pair_detail</source>
        <translation>2. detail páru kľúčov</translation>
    </message>
    <message>
        <source>personal_cert_detail</source>
        <translation>2. detail osobného certifikátu</translation>
    </message>
    <message>
        <source>right_column_title</source>
        <translation>2. detail objektu</translation>
    </message>
</context>
<context>
    <name>JVOStatusBar</name>
    <message>
        <source>URL_JVO</source>
        <translation>https://www.jvo.example/sk/</translation>
    </message>
    <message>
        <source>go_to_jvo_web</source>
        <translation>Prejsť na webové stránky JVO</translation>
    </message>
</context>
<context>
    <name>JVOTitleBarNoFrame</name>
    <message>
        <source>about_application</source>
        <translation>O aplikácii</translation>
    </message>
    <message>
        <source>help_label</source>
        <translation>Pomocník</translation>
    </message>
    <message>
        <source>open_settings</source>
        <translation>Otvoriť okno nastavení aplikácie</translation>
    </message>
    <message>
        <source>settings_label</source>
        <translation>Nastavenia</translation>
    </message>
</context>
<context>
    <name>JVOTwoColumnView</name>
    <message>
        <source>left_column_title</source>
        <translation>1. vyberte objekt</translation>
    </message>
    <message>
        <source>right_column_title</source>
        <translation>2. detail objektu</translation>
    </message>
</context>
<context>
    <name>PKCSWorker</name>
    <message>
        <source>Change PIN</source>
        <translation>Zmena PINu</translation>
    </message>
    <message>
        <source>Deleting Certificate</source>
        <translation>Mazanie certifikátu</translation>
    </message>
    <message>
        <source>Deleting Key Pair</source>
        <translation>Mazanie páru kľúčov</translation>
    </message>
    <message>
        <source>Error while parsing the certificate.</source>
        <translation>Chyba pri spracovaní certifikátu.</translation>
    </message>
    <message>
        <source>Importing Certificate</source>
        <translation>Import certifikátu</translation>
    </message>
    <message>
        <source>Importing Key Pair</source>
        <translation>Import páru kľúčov</translation>
    </message>
    <message>
        <source>Operation was canceled.</source>
        <translation>Operácia bola zrušená.</translation>
    </message>
    <message>
        <source>PIN was changed.</source>
        <translation>PIN bol zmenený.</translation>
    </message>
    <message>
        <source>PIN was unblocked.</source>
        <translation>PIN bol odblokovaný.</translation>
    </message>
    <message>
        <source>Unblock PIN</source>
        <translation>Odblokovanie PINu</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Application is not initialized.</source>
        <translation>Aplikácia nie je inicializovaná.</translation>
    </message>
    <message>
        <source>Could not load the PKCS #11 library.</source>
        <translation>Knižnicu PKCS #11 sa nepodarilo načítať.</translation>
    </message>
    <message>
        <source>Error number</source>
        <translation>Číslo chyby</translation>
    </message>
    <message>
        <source>Error while creating memory BIO from a buffer.</source>
        <translation>Chyba pri vytváraní pamäťového BIO z bufferu.</translation>
    </message>
    <message>
        <source>Error while finalizing message digest.</source>
        <translation>Chyba pri dokončovaní výpočtu odtlačku správy.</translation>
    </message>
    <message>
        <source>Error while reading RSA public key from PEM.</source>
        <translation>Chyba pri čítaní verejného kľúča RSA vo formáte PEM.</translation>
    </message>
    <message>
        <source>Error while updating message digest.</source>
        <translation>Chyba pri aktualizácii odtlačku správy.</translation>
    </message>
    <message>
        <source>Function name</source>
        <translation>Názov funkcie</translation>
    </message>
    <message>
        <source>Function was invoked with an invalid argument.</source>
        <translation>Funkcia bola zavolaná s neplatným argumentom.</translation>
    </message>
    <message>
        <source>Hash must not be empty.</source>
        <translation>Odtlačok nesmie byť prázdny.</translation>
    </message>
    <message>
        <source>Initialization failed</source>
        <translation>Inicializácia zlyhala</translation>
    </message>
    <message>
        <source>Message</source>
        <translation>Správa</translation>
    </message>
    <message>
        <source>No card reader selected.</source>
        <translation>Nie je vybraná žiadna čítačka kariet.</translation>
    </message>
    <message>
        <source>Operation in the OpenSSL library failed.</source>
        <translation>Operácia v knižnici OpenSSL zlyhala.</translation>
    </message>
    <message>
        <source>PKCS #11 library error</source>
        <translation>Chyba knižnice PKCS #11</translation>
    </message>
    <message>
        <source>Parameter name</source>
        <translation>Názov parametra</translation>
    </message>
    <message>
        <source>SHA224 is not supported by this version of OpenSSL.</source>
        <translation>SHA224 nie je touto verziou OpenSSL podporovaný.</translation>
    </message>
    <message>
        <source>SHA256 is not supported by this version of OpenSSL.</source>
        <translation>SHA256 nie je touto verziou OpenSSL podporovaný.</translation>
    </message>
    <message>
        <source>SHA384 is not supported by this version of OpenSSL.</source>
        <translation>SHA384 nie je touto verziou OpenSSL podporovaný.</translation>
    </message>
    <message>
        <source>SHA512 is not supported by this version of OpenSSL.</source>
        <translation>SHA512 nie je touto verziou OpenSSL podporovaný.</translation>
    </message>
    <message>
        <source>The argument cannot be NULL</source>
        <translation>Argument nesmie byť NULL</translation>
    </message>
    <message>
        <source>The argument does not contain a valid OpenSSL key.</source>
        <translation>Argument neobsahuje platný kľúč OpenSSL.</translation>
    </message>
    <message>
        <source>The argument does not identify any valid hash algorithm.</source>
        <translation>Hodnota argumentu neurčuje žiadny platný hašovací algoritmus.</translation>
    </message>
    <message>
        <source>The signature length must not be 0.</source>
        <translation>Dĺžka podpisu nesmie byť 0.</translation>
    </message>
    <message>
        <source>about</source>
        <translation>O aplikácii</translation>
    </message>
    <message>
        <source>quit</source>
        <translation>Ukončiť</translation>
    </message>
    <message>
        <source>settings</source>
        <translation>Nastavenia</translation>
    </message>
</context>
<context>
    <name>Worker</name>
    <message>
        <source>Error</source>
        <translation>Chyba</translation>
    </message>
    <message>
        <source>Incorrect PIN.</source>
        <translation>Nesprávny PIN.</translation>
    </message>
    <message>
        <source>Login</source>
        <translation>Prihlásenie</translation>
    </message>
    <message>
        <source>Operation was canceled.</source>
        <translation>Operácia bola zrušená.</translation>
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
        <translation>Text stavového riadku</translation>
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
