<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="cs_CZ">
<context>
    <name>BusyIndicator</name>
    <message>
        <source>Operation in progress</source>
        <translation>Probíhá operace</translation>
    </message>
</context>
<context>
    <name>CAuthCert</name>
    <message>
        <source>Certificate successfully added to trusted.</source>
        <translation>Certifikát byl úspěšně přidán mezi důvěryhodné.</translation>
    </message>
    <message>
        <source>Error while adding certificate to trusted.</source>
        <translation>Chyba při přidávání certifikátu mezi důvěryhodné.</translation>
    </message>
    <message>
        <source>Error while parsing the certificate.</source>
        <translation>Chyba při zpracování certifikátu.</translation>
    </message>
    <message>
        <source>Info</source>
        <translation>Informace</translation>
    </message>
</context>
<context>
    <name>CCardInfo</name>
    <message>
        <source>pin_count_low</source>
        <translation>Špatně zadaný PIN (alespoň jednou)</translation>
    </message>
    <message>
        <source>pin_final_try</source>
        <translation>PIN zbývá poslední pokus</translation>
    </message>
    <message>
        <source>pin_locked</source>
        <translation>PIN zablokován</translation>
    </message>
    <message>
        <source>pin_ok</source>
        <translation>PIN OK</translation>
    </message>
    <message>
        <source>pin_status_unknown</source>
        <translation>Stav PINu neznámý</translation>
    </message>
    <message>
        <source>puk_count_low</source>
        <translation>Špatně zadaný PUK (alespoň jednou)</translation>
    </message>
    <message>
        <source>puk_final_try</source>
        <translation>PUK zbývá poslední pokus</translation>
    </message>
    <message>
        <source>puk_locked</source>
        <translation>PUK zablokován</translation>
    </message>
    <message>
        <source>puk_ok</source>
        <translation>PUK OK</translation>
    </message>
    <message>
        <source>puk_status_unknown</source>
        <translation>Stav PUKu neznámý</translation>
    </message>
    <message>
        <source>unavailable information</source>
        <translation>Nedostupná informace</translation>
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
        <translation>Certifikát byl úspěšně exportován do souboru</translation>
    </message>
    <message>
        <source>Error in displaying certificate detail.</source>
        <translation>Chyba při zobrazení detailu certifikátu.</translation>
    </message>
    <message>
        <source>Error while parsing the certificate.</source>
        <translation>Chyba při zpracování certifikátu.</translation>
    </message>
    <message>
        <source>Export certificate</source>
        <translation>Export certifikátu</translation>
    </message>
    <message>
        <source>Failed to open file</source>
        <translation>Soubor se nepodařilo otevřít</translation>
    </message>
    <message>
        <source>Failed to write data to file</source>
        <translation>Data se nepodařilo zapsat do souboru</translation>
    </message>
    <message>
        <source>File type is not supported.</source>
        <translation>Typ souboru není podporován.</translation>
    </message>
    <message>
        <source>bits</source>
        <translation>bitů</translation>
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
        <translation>komerční certifikát</translation>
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
        <translation>Nový pár klíčů</translation>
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
        <translation>bitů</translation>
    </message>
    <message>
        <source>exchange_key</source>
        <translation>Šifrovací klíč</translation>
    </message>
    <message>
        <source>key_generated</source>
        <translation>Klíč byl vygenerován v čipové kartě</translation>
    </message>
    <message>
        <source>key_imported</source>
        <translation>Klíč byl naimportován do čipové karty</translation>
    </message>
    <message>
        <source>key_pair</source>
        <translation>pár klíčů</translation>
    </message>
    <message>
        <source>signature_key</source>
        <translation>Podpisový klíč</translation>
    </message>
</context>
<context>
    <name>CModel</name>
    <message>
        <source>CA certificate can be imported only from a .cmf file.</source>
        <translation>Certifikát certifikační autority lze importovat pouze ze souboru .cmf.</translation>
    </message>
    <message>
        <source>CMF file verification failed.</source>
        <translation>Ověření souboru CMF selhalo.</translation>
    </message>
    <message>
        <source>Certificate import</source>
        <translation>Import certifikátu</translation>
    </message>
    <message>
        <source>Error while parsing the certificate.</source>
        <translation>Chyba při zpracování certifikátu.</translation>
    </message>
    <message>
        <source>Failed to import data from PFX file.</source>
        <translation>Data ze souboru PFX se nepodařilo importovat.</translation>
    </message>
    <message>
        <source>Failed to import the certificate.</source>
        <translation>Certifikát se nepodařilo importovat.</translation>
    </message>
    <message>
        <source>Failed to open file</source>
        <translation>Soubor se nepodařilo otevřít</translation>
    </message>
    <message>
        <source>Failed to parse the PFX file.</source>
        <translation>Soubor PFX se nepodařilo zpracovat.</translation>
    </message>
    <message>
        <source>Failed to parse the certificate from the PFX file.</source>
        <translation>Certifikát ze souboru PFX se nepodařilo zpracovat.</translation>
    </message>
    <message>
        <source>Failed to read file</source>
        <translation>Data ze souboru se nepodařilo přečíst</translation>
    </message>
    <message>
        <source>File type not supported.</source>
        <translation>Typ souboru není podporován.</translation>
    </message>
    <message>
        <source>Import of this personal certificate is not allowed. Issuer's certificate was not found.</source>
        <translation>Import tohoto osobního certifikátu není povolen. Certifikát vydavatele nebyl nalezen.</translation>
    </message>
    <message>
        <source>Incorrect password.</source>
        <translation>Nesprávné heslo.</translation>
    </message>
    <message>
        <source>Key pair import</source>
        <translation>Import páru klíčů</translation>
    </message>
    <message>
        <source>Key type is not supported.</source>
        <translation>Typ klíče není podporován. Aplikace podporuje pouze klíče RSA.</translation>
    </message>
    <message>
        <source>Magic number is invalid.</source>
        <translation>Identifikátor formátu souboru je neplatný.</translation>
    </message>
    <message>
        <source>Reason</source>
        <translation>Důvod</translation>
    </message>
    <message>
        <source>The signature of the CMF file is invalid.</source>
        <translation>Podpis souboru CMF je neplatný.</translation>
    </message>
    <message>
        <source>The specified certificate is already stored on the smart card.</source>
        <translation>Zadaný certifikát je již uložen v čipové kartě.</translation>
    </message>
    <message>
        <source>The specified certificate is not a CA certificate.</source>
        <translation>Zadaný certifikát není certifikátem certifikační autority.</translation>
    </message>
    <message>
        <source>The specified certificate is not a personal certificate.</source>
        <translation>Zadaný certifikát není osobním certifikátem.</translation>
    </message>
    <message>
        <source>The specified key pair is already stored on the smart card.</source>
        <translation>Zadaný pár klíčů je již uložen v čipové kartě.</translation>
    </message>
    <message>
        <source>Unknown error.</source>
        <translation>Neznámá chyba.</translation>
    </message>
    <message>
        <source>Wrong length of the signature.</source>
        <translation>Nesprávná délka podpisu.</translation>
    </message>
    <message>
        <source>failed_to_open_file</source>
        <translation>Soubor se nepodařilo otevřít</translation>
    </message>
    <message>
        <source>failed_to_read_file</source>
        <translation>Data ze souboru se nepodařilo přečíst</translation>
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
        <translation>Karta byla vyjmuta a znovu vložena. Její obsah byl znovu načten, opakujte prosím operaci.</translation>
    </message>
    <message>
        <source>card_changed_message_title</source>
        <translation>Karta znovu načtena</translation>
    </message>
    <message>
        <source>NoReaderFound_message_text</source>
        <translation>Nepodařilo se najít žádnou čtečku karet. Zkontrolujte prosím připojení čtečky a instalaci jejího ovladače.</translation>
    </message>
    <message>
        <source>NoReaderFound_message_title</source>
        <translation>Žádná čtečka karet</translation>
    </message>
    <message>
        <source>Unknown card reader</source>
        <translation>Neznámá čtečka karet</translation>
    </message>
</context>
<context>
    <name>CertificateView</name>
    <message>
        <source>Subject</source>
        <translation>Předmět</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Zavřít</translation>
    </message>
    <message>
        <source>Issuer</source>
        <translation>Vydavatel</translation>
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
        <translation>Otisk SHA-1</translation>
    </message>
    <message>
        <source>SHA-256 fingerprint</source>
        <translation>Otisk SHA-256</translation>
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
        <translation>Přidat certifikát do seznamu důvěryhodných certifikátů operačního systému?</translation>
    </message>
    <message>
        <source>addToTrusted_dialog_title</source>
        <translation>Přidat certifikát mezi důvěryhodné</translation>
    </message>
    <message>
        <source>add_to_trusted</source>
        <translation>PŘIDAT MEZI DŮVĚRYHODNÉ...</translation>
    </message>
    <message>
        <source>add_to_trusted_button_statusBar_hover</source>
        <translation>Přidá certifikát mezi důvěryhodné certifikáty</translation>
    </message>
    <message>
        <source>all_files</source>
        <translation>Všechny soubory</translation>
    </message>
    <message>
        <source>auth_cert_import</source>
        <translation>IMPORT CERTIFIKÁTU</translation>
    </message>
    <message>
        <source>auth_cert_import_button_statusBar_hover</source>
        <translation>Naimportuje certifikát certifikační autority do čipové karty. Import ze souboru CMF.</translation>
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
        <translation>SMAZAT</translation>
    </message>
    <message>
        <source>delete_authCert_dialog_text</source>
        <translation>Smazat certifikát certifikační autority z čipové karty?</translation>
    </message>
    <message>
        <source>delete_authCert_dialog_title</source>
        <translation>Smazat certifikát certifikační autority</translation>
    </message>
    <message>
        <source>delete_cert_button_statusBar_hover</source>
        <translation>Odstraní certifikát z čipové karty</translation>
    </message>
    <message>
        <source>detail</source>
        <translation>DETAIL</translation>
    </message>
    <message>
        <source>detail_button_statusBar_hover</source>
        <translation>Otevře okno s detaily certifikátu</translation>
    </message>
    <message>
        <source>export</source>
        <translation>EXPORTOVAT...</translation>
    </message>
    <message>
        <source>export_authCert_dialog_title</source>
        <translation>Vyberte cestu a název souboru</translation>
    </message>
    <message>
        <source>export_button_statusBar_hover</source>
        <translation>Chcete uložit certifikát do souboru?</translation>
    </message>
    <message>
        <source>import_authCert_dialog_title</source>
        <translation>Vyberte certifikát certifikační autority k importu</translation>
    </message>
    <message>
        <source>issued_for</source>
        <translation>vydán pro</translation>
    </message>
    <message>
        <source>issuer</source>
        <translation>vydavatel</translation>
    </message>
    <message>
        <source>key_type</source>
        <translation>typ klíče</translation>
    </message>
    <message>
        <source>serial_number</source>
        <translation>sériové číslo</translation>
    </message>
    <message>
        <source>validity</source>
        <translation>platnost</translation>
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
        <translation>ZMĚNIT PIN</translation>
    </message>
    <message>
        <source>change_pin_button_statusBar_hover</source>
        <translation>Otevře dialog pro změnu současného PINu karty na nový, který si zvolíte.</translation>
    </message>
    <message>
        <source>choose_reader</source>
        <translation>VYBRAT ČTEČKU KARET</translation>
    </message>
    <message>
        <source>choose_reader_button_statusBar_hover</source>
        <translation>Otevře okno se seznamem dostupných čteček karet, se kterými můžete pracovat</translation>
    </message>
    <message>
        <source>free_card_capacity</source>
        <translation>volná kapacita karty</translation>
    </message>
    <message>
        <source>free_containers</source>
        <translation>prázdné kontejnery</translation>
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
        <translation>čtečka</translation>
    </message>
    <message>
        <source>reload_card</source>
        <translation>ZNOVU NAČÍST DATA KARTY</translation>
    </message>
    <message>
        <source>reload_card_button_statusBar_hover</source>
        <translation>Znovu načte data z čipové karty</translation>
    </message>
    <message>
        <source>unblock_pin</source>
        <translation>ODBLOKOVAT PIN</translation>
    </message>
    <message>
        <source>unblock_pin_button_statusBar_hover</source>
        <translation>Otevře okno pro odblokování karty, pokud byla zablokována opakovaným zadáním chybného PINu. Je v něm nutné zadat PUK.</translation>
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
        <translation>Název aplikace</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>Verze</translation>
    </message>
    <message>
        <source>aboutDialog_title</source>
        <translation>O aplikaci</translation>
    </message>
</context>
<context>
    <name>JVODialogChooseFile</name>
    <message>
        <source>fileDialog_title</source>
        <translation>Vyberte soubor</translation>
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
        <translation>Vyberte čtečku karet</translation>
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
        <translation>Zadejte heslo chránící soukromý klíč</translation>
    </message>
    <message>
        <source>passwordDialog_title</source>
        <translation>Zadejte heslo</translation>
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
        <translation>virtuální klávesnice pro zadání PINu</translation>
    </message>
    <message>
        <source>all_files</source>
        <translation>Všechny soubory</translation>
    </message>
    <message>
        <source>choose_log_path_dialog_title</source>
        <translation>Vyberte cestu a název souboru logu</translation>
    </message>
    <message>
        <source>settingsDialog_title</source>
        <translation>Nastavení</translation>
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
        <translation>Není vybrán žádný objekt</translation>
    </message>
</context>
<context>
    <name>JVOLanguageToggle</name>
    <message>
        <source>switch_to_czech</source>
        <translation>Přepnout do češtiny</translation>
    </message>
    <message>
        <source>switch_to_english</source>
        <translation>Přepnout do angličtiny</translation>
    </message>
    <message>
        <source>switch_to_slovak</source>
        <translation>Přepnout do slovenštiny</translation>
    </message>
</context>
<context>
    <name>JVOLeftColumnToggle</name>
    <message>
        <source>card_info</source>
        <translation>Informace o kartě</translation>
    </message>
    <message>
        <source>card_info_selected_statusbar_text</source>
        <translation>Podrobnosti o aktivní kartě</translation>
    </message>
    <message>
        <source>cert_autorities_certs</source>
        <translation>Certifikáty certifikačních autorit</translation>
    </message>
    <message>
        <source>cert_autorities_certs_selected_statusbar_text</source>
        <translation>Vyberte certifikát certifikační autority</translation>
    </message>
    <message>
        <source>personal_certs</source>
        <translation>Osobní certifikáty</translation>
    </message>
    <message>
        <source>personal_certs_selected_statusbar_text</source>
        <translation>Vyberte osobní certifikát nebo pár klíčů</translation>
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
        <translation>O aplikaci</translation>
    </message>
    <message>
        <source>close</source>
        <translation>Zavřít</translation>
    </message>
    <message>
        <source>settings_label</source>
        <translation>Nastavení</translation>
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
        <translation>současný PIN</translation>
    </message>
    <message>
        <source>JVOChangePinDialog_title</source>
        <translation>Změna PINu</translation>
    </message>
</context>
<context>
    <name>JVOPINField</name>
    <message>
        <source>PinDigitsOnly</source>
        <translation>Zadat lze pouze číslice 0 až 9. Ostatní znaky smažte.</translation>
    </message>
    <message>
        <source>PinLength</source>
        <translation>PIN má 4 až 12 číslic.</translation>
    </message>
    <message>
        <source>PinTooLong</source>
        <translation>Zadat lze nejvýše 12 číslic.</translation>
    </message>
    <message>
        <source>PinUseKeypad</source>
        <translation>Číslice zadejte klávesnicí v tomto okně.</translation>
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
        <translation>Zadejte PIN</translation>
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
        <translation>Zadejte PIN</translation>
    </message>
    <message>
        <source>PINPadChangePin_text</source>
        <translation>Zadejte nejprve současný PIN, potom nový PIN dvakrát za sebou na PIN-pad čtečce.</translation>
    </message>
    <message>
        <source>PINPadChangePin_title</source>
        <translation>Změna PINu</translation>
    </message>
    <message>
        <source>PINPadLoginPUK_text</source>
        <translation>Zadejte PUK na PIN-pad čtečce.</translation>
    </message>
    <message>
        <source>PINPadLoginPUK_title</source>
        <translation>Zadejte PUK</translation>
    </message>
    <message>
        <source>PINPadLogin_text</source>
        <translation>Zadejte PIN na PIN-pad čtečce.</translation>
    </message>
    <message>
        <source>PINPadLogin_title</source>
        <translation>Zadejte PIN</translation>
    </message>
    <message>
        <source>PINPadUnlockPin_text</source>
        <translation>Zadejte nejprve PUK, potom nový PIN dvakrát za sebou na PIN-pad čtečce.</translation>
    </message>
    <message>
        <source>PINPadUnlockPin_title</source>
        <translation>Odblokování PINu</translation>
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
        <translation>nový PIN znovu</translation>
    </message>
    <message>
        <source>EnterPUK</source>
        <translation>PUK</translation>
    </message>
    <message>
        <source>JVOUnblockPinDialog_title</source>
        <translation>Odblokování PINu</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>PinsNotEqual</source>
        <translation>Pole nového PINu se neshodují!</translation>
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
        <translation>Všechny soubory</translation>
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
        <translation>SMAZAT</translation>
    </message>
    <message>
        <source>delete_cert_button_statusBar_hover</source>
        <translation>Odstraní certifikát z čipové karty</translation>
    </message>
    <message>
        <source>delete_keyPair_button_statusBar_hover</source>
        <translation>Odstraní pár klíčů z čipové karty</translation>
    </message>
    <message>
        <source>delete_keyPair_dialog_text</source>
        <translation>Smazat pár klíčů z čipové karty?</translation>
    </message>
    <message>
        <source>delete_keyPair_dialog_title</source>
        <translation>Smazat pár klíčů</translation>
    </message>
    <message>
        <source>delete_personalCert_dialog_text</source>
        <translation>Smazat osobní certifikát?</translation>
    </message>
    <message>
        <source>delete_personalCert_dialog_title</source>
        <translation>Smazat osobní certifikát</translation>
    </message>
    <message>
        <source>detail</source>
        <translation>DETAIL</translation>
    </message>
    <message>
        <source>detail_button_statusBar_hover</source>
        <translation>Otevře okno s detaily certifikátu</translation>
    </message>
    <message>
        <source>export</source>
        <translation>EXPORTOVAT...</translation>
    </message>
    <message>
        <source>export_button_statusBar_hover</source>
        <translation>Chcete uložit certifikát do souboru?</translation>
    </message>
    <message>
        <source>export_personalCert_dialog_title</source>
        <translation>Vyberte cestu a název souboru</translation>
    </message>
    <message>
        <source>import_cert</source>
        <translation>IMPORT CERTIFIKÁTU</translation>
    </message>
    <message>
        <source>import_key+pair</source>
        <translation>IMPORT PÁRU KLÍČŮ</translation>
    </message>
    <message>
        <source>import_keyPair_dialog_title</source>
        <translation>Vyberte pár klíčů k importu</translation>
    </message>
    <message>
        <source>import_keypair_button_statusBar_hover</source>
        <translation>Naimportuje pár klíčů do čipové karty. Import ze souboru PFX nebo P12.</translation>
    </message>
    <message>
        <source>import_personalCert_dialog_title</source>
        <translation>Vyberte osobní certifikát k importu</translation>
    </message>
    <message>
        <source>issued_for</source>
        <translation>vydán pro</translation>
    </message>
    <message>
        <source>issuer</source>
        <translation>vydavatel</translation>
    </message>
    <message>
        <source>jvo_id</source>
        <translation>identifikátor JVO</translation>
    </message>
    <message>
        <source>keyPair</source>
        <translation>Pár klíčů</translation>
    </message>
    <message>
        <source>key_origin</source>
        <translation>Původ klíče</translation>
    </message>
    <message>
        <source>key_purpose</source>
        <translation>Účel klíče</translation>
    </message>
    <message>
        <source>key_type</source>
        <translation>typ klíče</translation>
    </message>
    <message>
        <source>mpsv_id</source>
        <translation>identifikátor MPSV</translation>
    </message>
    <message>
        <source>personal_cert_import_button_statusBar_hover</source>
        <translation>Naimportuje osobní certifikát do čipové karty. Import ze souboru PEM, DER, CER, PFX nebo P12.</translation>
    </message>
    <message>
        <source>serial_number</source>
        <translation>sériové číslo</translation>
    </message>
    <message>
        <source>validity</source>
        <translation>platnost</translation>
    </message>
</context>
<context>
    <name>JVORightColumn</name>
    <message>
        <source>auth_cert_detail</source>
        <translation>2. detail certifikátu certifikační autority</translation>
    </message>
    <message>
        <source>card_info_detail</source>
        <translation>2. informace o kartě</translation>
    </message>
    <message>
        <source>key_pair_detail</source>
        <translation>2. detail páru klíčů</translation>
    </message>
    <message>
        <source>personal_cert_detail</source>
        <translation>2. detail osobního certifikátu</translation>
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
        <translation>https://www.jvo.example/cs/</translation>
    </message>
    <message>
        <source>go_to_jvo_web</source>
        <translation>Přejít na webové stránky JVO</translation>
    </message>
</context>
<context>
    <name>JVOTitleBarNoFrame</name>
    <message>
        <source>about_application</source>
        <translation>O aplikaci</translation>
    </message>
    <message>
        <source>help_label</source>
        <translation>Nápověda</translation>
    </message>
    <message>
        <source>open_settings</source>
        <translation>Otevřít okno nastavení aplikace</translation>
    </message>
    <message>
        <source>settings_label</source>
        <translation>Nastavení</translation>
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
        <translation>Změna PINu</translation>
    </message>
    <message>
        <source>Deleting Certificate</source>
        <translation>Mazání certifikátu</translation>
    </message>
    <message>
        <source>Deleting Key Pair</source>
        <translation>Mazání páru klíčů</translation>
    </message>
    <message>
        <source>Error while parsing the certificate.</source>
        <translation>Chyba při zpracování certifikátu.</translation>
    </message>
    <message>
        <source>Importing Certificate</source>
        <translation>Import certifikátu</translation>
    </message>
    <message>
        <source>Importing Key Pair</source>
        <translation>Import páru klíčů</translation>
    </message>
    <message>
        <source>Operation was canceled.</source>
        <translation>Operace byla zrušena.</translation>
    </message>
    <message>
        <source>PIN was changed.</source>
        <translation>PIN byl změněn.</translation>
    </message>
    <message>
        <source>PIN was unblocked.</source>
        <translation>PIN byl odblokován.</translation>
    </message>
    <message>
        <source>Unblock PIN</source>
        <translation>Odblokování PINu</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Application is not initialized.</source>
        <translation>Aplikace není inicializována.</translation>
    </message>
    <message>
        <source>Could not load the PKCS #11 library.</source>
        <translation>Knihovnu PKCS #11 se nepodařilo načíst.</translation>
    </message>
    <message>
        <source>Error number</source>
        <translation>Číslo chyby</translation>
    </message>
    <message>
        <source>Error while creating memory BIO from a buffer.</source>
        <translation>Chyba při vytváření paměťového BIO z bufferu.</translation>
    </message>
    <message>
        <source>Error while finalizing message digest.</source>
        <translation>Chyba při dokončování výpočtu otisku zprávy.</translation>
    </message>
    <message>
        <source>Error while reading RSA public key from PEM.</source>
        <translation>Chyba při čtení veřejného klíče RSA ve formátu PEM.</translation>
    </message>
    <message>
        <source>Error while updating message digest.</source>
        <translation>Chyba při aktualizaci otisku zprávy.</translation>
    </message>
    <message>
        <source>Function name</source>
        <translation>Název funkce</translation>
    </message>
    <message>
        <source>Function was invoked with an invalid argument.</source>
        <translation>Funkce byla zavolána s neplatným argumentem.</translation>
    </message>
    <message>
        <source>Hash must not be empty.</source>
        <translation>Otisk nesmí být prázdný.</translation>
    </message>
    <message>
        <source>Initialization failed</source>
        <translation>Inicializace selhala</translation>
    </message>
    <message>
        <source>Message</source>
        <translation>Zpráva</translation>
    </message>
    <message>
        <source>No card reader selected.</source>
        <translation>Není vybrána žádná čtečka karet.</translation>
    </message>
    <message>
        <source>Operation in the OpenSSL library failed.</source>
        <translation>Operace v knihovně OpenSSL selhala.</translation>
    </message>
    <message>
        <source>PKCS #11 library error</source>
        <translation>Chyba knihovny PKCS #11</translation>
    </message>
    <message>
        <source>Parameter name</source>
        <translation>Název parametru</translation>
    </message>
    <message>
        <source>SHA224 is not supported by this version of OpenSSL.</source>
        <translation>SHA224 není touto verzí OpenSSL podporován.</translation>
    </message>
    <message>
        <source>SHA256 is not supported by this version of OpenSSL.</source>
        <translation>SHA256 není touto verzí OpenSSL podporován.</translation>
    </message>
    <message>
        <source>SHA384 is not supported by this version of OpenSSL.</source>
        <translation>SHA384 není touto verzí OpenSSL podporován.</translation>
    </message>
    <message>
        <source>SHA512 is not supported by this version of OpenSSL.</source>
        <translation>SHA512 není touto verzí OpenSSL podporován.</translation>
    </message>
    <message>
        <source>The argument cannot be NULL</source>
        <translation>Argument nesmí být NULL</translation>
    </message>
    <message>
        <source>The argument does not contain a valid OpenSSL key.</source>
        <translation>Argument neobsahuje platný klíč OpenSSL.</translation>
    </message>
    <message>
        <source>The argument does not identify any valid hash algorithm.</source>
        <translation>Hodnota argumentu neurčuje žádný platný hašovací algoritmus.</translation>
    </message>
    <message>
        <source>The signature length must not be 0.</source>
        <translation>Délka podpisu nesmí být 0.</translation>
    </message>
    <message>
        <source>about</source>
        <translation>O aplikaci</translation>
    </message>
    <message>
        <source>quit</source>
        <translation>Ukončit</translation>
    </message>
    <message>
        <source>settings</source>
        <translation>Nastavení</translation>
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
        <translation>Nesprávný PIN.</translation>
    </message>
    <message>
        <source>Login</source>
        <translation>Přihlášení</translation>
    </message>
    <message>
        <source>Operation was canceled.</source>
        <translation>Operace byla zrušena.</translation>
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
        <translation>Text stavového řádku</translation>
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
