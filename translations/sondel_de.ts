<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>Accessibility</name>
    <message>
        <source>Output profile:</source>
        <translation>Ausgabeprofil:</translation>
    </message>
    <message>
        <source>percent</source>
        <translation>Prozent</translation>
    </message>
    <message>
        <source>hour</source>
        <translation>Stunde</translation>
    </message>
    <message>
        <source>hours</source>
        <translation>Stunden</translation>
    </message>
    <message>
        <source>minute</source>
        <translation>Minute</translation>
    </message>
    <message>
        <source>minutes</source>
        <translation>Minuten</translation>
    </message>
    <message>
        <source>second</source>
        <translation>Sekunde</translation>
    </message>
    <message>
        <source>seconds</source>
        <translation>Sekunden</translation>
    </message>
    <message>
        <source>%1 of %2</source>
        <translation>%1 von %2</translation>
    </message>
    <message>
        <source>Play</source>
        <translation>Wiedergabe</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Stopp</translation>
    </message>
    <message>
        <source>Position</source>
        <translation>Position</translation>
    </message>
    <message>
        <source>Preview volume</source>
        <translation>Vorschau-Lautstärke</translation>
    </message>
    <message>
        <source>Files to convert</source>
        <translation>Umzuwandelnde Dateien</translation>
    </message>
    <message>
        <source>Getting started: add files with Open file</source>
        <translation>Erste Schritte: Dateien mit „Datei öffnen“ hinzufügen</translation>
    </message>
    <message>
        <source>Output profile</source>
        <translation>Ausgabeprofil</translation>
    </message>
    <message>
        <source>Codec</source>
        <translation>Codec</translation>
    </message>
    <message>
        <source>Sample rate</source>
        <translation>Abtastrate</translation>
    </message>
    <message>
        <source>Channels</source>
        <translation>Kanäle</translation>
    </message>
    <message>
        <source>Loudness</source>
        <translation>Lautheit</translation>
    </message>
    <message>
        <source>Output names</source>
        <translation>Ausgabenamen</translation>
    </message>
    <message>
        <source>Merged file name</source>
        <translation>Name der Gesamtdatei</translation>
    </message>
    <message>
        <source>Bit rate mode</source>
        <translation>Bitratenmodus</translation>
    </message>
    <message>
        <source>Volume, percent</source>
        <translation>Lautstärke in Prozent</translation>
    </message>
    <message>
        <source>Loudness target, LUFS</source>
        <translation>Ziellautheit in LUFS</translation>
    </message>
    <message>
        <source>Existing files</source>
        <translation>Vorhandene Dateien</translation>
    </message>
    <message>
        <source>Output folder</source>
        <translation>Ausgabeordner</translation>
    </message>
    <message>
        <source>Change output folder</source>
        <translation>Ausgabeordner ändern</translation>
    </message>
    <message>
        <source>Open output folder</source>
        <translation>Ausgabeordner öffnen</translation>
    </message>
    <message>
        <source>Support</source>
        <translation>Hilfe</translation>
    </message>
    <message>
        <source>Adding files</source>
        <translation>Dateien werden hinzugefügt</translation>
    </message>
    <message>
        <source>Cancel adding files</source>
        <translation>Hinzufügen abbrechen</translation>
    </message>
    <message>
        <source>Files at once</source>
        <translation>Dateien gleichzeitig</translation>
    </message>
    <message>
        <source>Alt+P</source>
        <translation>Alt+P</translation>
    </message>
    <message>
        <source>Waveform of the file</source>
        <translation>Wellenform der Datei</translation>
    </message>
    <message>
        <source>Pictures of the file</source>
        <translation>Bilder der Datei</translation>
    </message>
    <message>
        <source>Start of the part</source>
        <translation>Anfang des Teils</translation>
    </message>
    <message>
        <source>End of the part</source>
        <translation>Ende des Teils</translation>
    </message>
    <message>
        <source>Start time</source>
        <translation>Anfangszeit</translation>
    </message>
    <message>
        <source>End time</source>
        <translation>Endzeit</translation>
    </message>
    <message>
        <source>Apply the start time</source>
        <translation>Anfangszeit übernehmen</translation>
    </message>
    <message>
        <source>Apply the end time</source>
        <translation>Endzeit übernehmen</translation>
    </message>
    <message>
        <source>Progress of this file</source>
        <translation>Fortschritt dieser Datei</translation>
    </message>
    <message>
        <source>Progress of all files</source>
        <translation>Fortschritt aller Dateien</translation>
    </message>
    <message>
        <source>Details</source>
        <translation>Details</translation>
    </message>
    <message>
        <source>Cover picture</source>
        <translation>Titelbild</translation>
    </message>
    <message>
        <source>Events</source>
        <translation>Ereignisse</translation>
    </message>
    <message>
        <source>Your name</source>
        <translation>Ihr Name</translation>
    </message>
    <message>
        <source>Your e-mail</source>
        <translation>Ihre E-Mail</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>Previous failure</source>
        <translation>Vorheriger Fehler</translation>
    </message>
    <message>
        <source>Next failure</source>
        <translation>Nächster Fehler</translation>
    </message>
    <message>
        <source>Track</source>
        <translation>Titelnummer</translation>
    </message>
    <message>
        <source>Total tracks</source>
        <translation>Titel insgesamt</translation>
    </message>
    <message>
        <source>Disc</source>
        <translation>CD</translation>
    </message>
    <message>
        <source>Total discs</source>
        <translation>CDs insgesamt</translation>
    </message>
    <message>
        <source>File name pattern</source>
        <translation>Dateinamenmuster</translation>
    </message>
</context>
<context>
    <name>TAboutForm</name>
    <message>
        <source>About Tavrik Sondel</source>
        <translation>Über Tavrik Sondel</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>Version %1</translation>
    </message>
    <message>
        <source>Converts audio files between formats.</source>
        <translation>Wandelt Audiodateien zwischen Formaten um.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>TAlbumMenu</name>
    <message>
        <source>&amp;Edit</source>
        <translation>&amp;Bearbeiten</translation>
    </message>
    <message>
        <source>Cue sheet encoding</source>
        <translation>Zeichenkodierung des Cue-Sheets</translation>
    </message>
    <message>
        <source>Read the cue sheet as:</source>
        <translation>Das Cue-Sheet lesen als:</translation>
    </message>
    <message>
        <source>Split album images by their cue sheets</source>
        <translation type="vanished">Album-Abbilder nach ihren Cue-Sheets teilen</translation>
    </message>
    <message>
        <source>An image with a cue sheet (beside it or inside it) becomes a row per track</source>
        <translation>Ein Abbild mit Cue-Sheet (daneben oder darin) wird zu einer Zeile je Titel</translation>
    </message>
    <message>
        <source>&amp;Gaps:</source>
        <translation>&amp;Lücken:</translation>
    </message>
    <message>
        <source>At the end of the previous track</source>
        <translation type="vanished">Am Ende des vorigen Titels</translation>
    </message>
    <message>
        <source>At the start of their own track</source>
        <translation type="vanished">Am Anfang ihres eigenen Titels</translation>
    </message>
    <message>
        <source>Left out</source>
        <translation type="vanished">Weggelassen</translation>
    </message>
    <message>
        <source>Cue sheet encoding…</source>
        <translation type="vanished">Zeichenkodierung des Cue-Sheets…</translation>
    </message>
    <message>
        <source>Reads the selected track&apos;s cue sheet again in another encoding</source>
        <translation>Liest das Cue-Sheet des gewählten Titels erneut in einer anderen Kodierung</translation>
    </message>
    <message>
        <source>Split by chapters</source>
        <translation type="vanished">Nach Kapiteln teilen</translation>
    </message>
    <message>
        <source>A row per chapter of the selected file, each converted to a file of its own</source>
        <translation>Eine Zeile je Kapitel der gewählten Datei, jedes in eine eigene Datei umgewandelt</translation>
    </message>
    <message>
        <source>&amp;Split album images by their cue sheets</source>
        <translation>Album-Abb&amp;ilder nach ihren Cue-Sheets teilen</translation>
    </message>
    <message>
        <source>At the &amp;end of the previous track</source>
        <translation>Am &amp;Ende des vorigen Titels</translation>
    </message>
    <message>
        <source>At the &amp;start of their own track</source>
        <translation>Am &amp;Anfang ihres eigenen Titels</translation>
    </message>
    <message>
        <source>&amp;Left out</source>
        <translation>&amp;Weggelassen</translation>
    </message>
    <message>
        <source>Cue s&amp;heet encoding…</source>
        <translation>&amp;Zeichenkodierung des Cue-Sheets…</translation>
    </message>
    <message>
        <source>Split &amp;by chapters</source>
        <translation>Nach &amp;Kapiteln teilen</translation>
    </message>
</context>
<context>
    <name>TClipForm</name>
    <message>
        <source>Trim</source>
        <translation>Zuschneiden</translation>
    </message>
    <message>
        <source>Start of the part to convert: drag it</source>
        <translation>Anfang des umzuwandelnden Teils: zum Verschieben ziehen</translation>
    </message>
    <message>
        <source>End of the part to convert: drag it</source>
        <translation>Ende des umzuwandelnden Teils: zum Verschieben ziehen</translation>
    </message>
    <message>
        <source>Play full audio</source>
        <translation>Ganze Datei abspielen</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Stopp</translation>
    </message>
    <message>
        <source>Set start</source>
        <translation>Anfang setzen</translation>
    </message>
    <message>
        <source>Start</source>
        <translation type="vanished">Start</translation>
    </message>
    <message>
        <source>Set end</source>
        <translation>Ende setzen</translation>
    </message>
    <message>
        <source>End</source>
        <translation type="vanished">Ende</translation>
    </message>
    <message>
        <source>Play trimmed audio</source>
        <translation>Zugeschnittenen Teil abspielen</translation>
    </message>
    <message>
        <source>Play part</source>
        <translation type="vanished">Teil abspielen</translation>
    </message>
    <message>
        <source>hh:mm:ss</source>
        <translation>hh:mm:ss</translation>
    </message>
    <message>
        <source>hh:mm:ss, or hh:mm:ss.mmm with milliseconds</source>
        <translation>hh:mm:ss, oder hh:mm:ss.mmm mit Millisekunden</translation>
    </message>
    <message>
        <source>Set start time:</source>
        <translation type="vanished">Anfangszeit:</translation>
    </message>
    <message>
        <source>Set end time:</source>
        <translation type="vanished">Endzeit:</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation type="vanished">Zurücksetzen</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>The end time must be after the start time.</source>
        <translation>Die Endzeit muss nach der Anfangszeit liegen.</translation>
    </message>
    <message>
        <source>&amp;Start</source>
        <translation>&amp;Start</translation>
    </message>
    <message>
        <source>&amp;End</source>
        <translation>&amp;Ende</translation>
    </message>
    <message>
        <source>Play &amp;part</source>
        <translation>&amp;Teil abspielen</translation>
    </message>
    <message>
        <source>Set start &amp;time:</source>
        <translation>&amp;Anfangszeit:</translation>
    </message>
    <message>
        <source>Set end ti&amp;me:</source>
        <translation>En&amp;dzeit:</translation>
    </message>
    <message>
        <source>&amp;Reset</source>
        <translation>&amp;Zurücksetzen</translation>
    </message>
</context>
<context>
    <name>TConvForm</name>
    <message>
        <source>Conversion</source>
        <translation>Umwandlung</translation>
    </message>
    <message>
        <source>Converting ...</source>
        <translation>Umwandlung läuft ...</translation>
    </message>
    <message>
        <source>The file being converted</source>
        <translation>Die Datei, die gerade umgewandelt wird</translation>
    </message>
    <message>
        <source>The whole conversion, the files being converted included</source>
        <translation>Die ganze Umwandlung, einschließlich der Dateien, die gerade umgewandelt werden</translation>
    </message>
    <message>
        <source>Open output folder when conversion completed</source>
        <translation type="vanished">Ausgabeordner nach der Umwandlung öffnen</translation>
    </message>
    <message>
        <source>Shut down computer when conversion completed</source>
        <translation type="vanished">Computer nach der Umwandlung herunterfahren</translation>
    </message>
    <message>
        <source>A countdown of 30 seconds, which you can cancel, comes before the shut-down</source>
        <translation>Vor dem Herunterfahren läuft ein Countdown von 30 Sekunden, den Sie abbrechen können</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation type="vanished">Pause</translation>
    </message>
    <message>
        <source>Pauses or resumes the conversion</source>
        <translation>Hält die Umwandlung an oder setzt sie fort</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Stops the conversion; files already converted are kept</source>
        <translation>Beendet die Umwandlung; bereits umgewandelte Dateien bleiben erhalten</translation>
    </message>
    <message>
        <source>Converting...</source>
        <translation>Umwandlung läuft...</translation>
    </message>
    <message>
        <source>Cancels the shut-down</source>
        <translation>Bricht das Herunterfahren ab</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>Closes this window</source>
        <translation>Schließt dieses Fenster</translation>
    </message>
    <message>
        <source>Shutting down...</source>
        <translation>Der Computer wird heruntergefahren...</translation>
    </message>
    <message>
        <source>The computer shuts down in %1 s.</source>
        <translation>Der Computer wird in %1 s heruntergefahren.</translation>
    </message>
    <message>
        <source>File %1 of %2</source>
        <translation>Datei %1 von %2</translation>
    </message>
    <message>
        <source>1 file is not converted yet.</source>
        <translation>1 Datei ist noch nicht umgewandelt.</translation>
    </message>
    <message>
        <source>%1 files are not converted yet.</source>
        <translation>%1 Dateien sind noch nicht umgewandelt.</translation>
    </message>
    <message>
        <source>Stop the conversion?</source>
        <translation>Umwandlung beenden?</translation>
    </message>
    <message>
        <source>&amp;Stop</source>
        <translation>&amp;Beenden</translation>
    </message>
    <message>
        <source>&amp;Go on</source>
        <translation>&amp;Weiter</translation>
    </message>
    <message>
        <source>Shut-down cancelled.</source>
        <translation>Herunterfahren abgebrochen.</translation>
    </message>
    <message>
        <source>This file</source>
        <translation>Diese Datei</translation>
    </message>
    <message>
        <source>All files</source>
        <translation>Alle Dateien</translation>
    </message>
    <message>
        <source>Finished in %1</source>
        <translation>Fertig in %1</translation>
    </message>
    <message>
        <source>Paused, elapsed %1</source>
        <translation>Angehalten, verstrichen %1</translation>
    </message>
    <message>
        <source>Elapsed %1, estimating the time left</source>
        <translation>Verstrichen %1, die Restzeit wird geschätzt</translation>
    </message>
    <message>
        <source>Elapsed %1, about %2 left</source>
        <translation>Verstrichen %1, noch etwa %2</translation>
    </message>
    <message>
        <source>&amp;Open output folder when conversion completed</source>
        <translation>&amp;Ausgabeordner nach der Umwandlung öffnen</translation>
    </message>
    <message>
        <source>&amp;Shut down computer when conversion completed</source>
        <translation>&amp;Computer nach der Umwandlung herunterfahren</translation>
    </message>
    <message>
        <source>&amp;Pause</source>
        <translation>&amp;Pause</translation>
    </message>
    <message>
        <source>&amp;Resume</source>
        <translation>&amp;Fortsetzen</translation>
    </message>
</context>
<context>
    <name>TConversionRun</name>
    <message>
        <source>Converting audio files</source>
        <translation>Audiodateien werden umgewandelt</translation>
    </message>
    <message>
        <source>No output profiles are loaded.</source>
        <translation>Es sind keine Ausgabeprofile geladen.</translation>
    </message>
    <message>
        <source>Cannot merge more than 20 files.</source>
        <translation>Es können höchstens 20 Dateien zusammengefügt werden.</translation>
    </message>
    <message>
        <source>Could not create temporary directory. Please choose another output folder.</source>
        <translation>Der temporäre Ordner konnte nicht angelegt werden. Bitte wählen Sie einen anderen Ausgabeordner.</translation>
    </message>
    <message>
        <source>Add files to convert first</source>
        <translation>Fügen Sie zuerst Dateien zum Umwandeln hinzu</translation>
    </message>
    <message>
        <source>A conversion is still running.</source>
        <translation>Eine Umwandlung läuft noch.</translation>
    </message>
    <message>
        <source>Files are still being added. Start the conversion when they are all in the list.</source>
        <translation>Es werden noch Dateien hinzugefügt. Starten Sie die Umwandlung, wenn alle in der Liste stehen.</translation>
    </message>
    <message>
        <source>Converting...</source>
        <translation>Umwandlung läuft...</translation>
    </message>
    <message>
        <source>Output folder</source>
        <translation>Ausgabeordner</translation>
    </message>
    <message>
        <source>The output folder does not exist.</source>
        <translation>Der Ausgabeordner existiert nicht.</translation>
    </message>
    <message numerus="yes">
        <source>%n converted</source>
        <translation>
            <numerusform>%n umgewandelt</numerusform>
            <numerusform>%n umgewandelt</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>, %n failed</source>
        <translation>
            <numerusform>, %n fehlgeschlagen</numerusform>
            <numerusform>, %n fehlgeschlagen</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>, %n skipped</source>
        <translation>
            <numerusform>, %n übersprungen</numerusform>
            <numerusform>, %n übersprungen</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n files merged into %1</source>
        <translation>
            <numerusform>%n Datei in %1 zusammengefügt</numerusform>
            <numerusform>%n Dateien in %1 zusammengefügt</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>, %n not converted</source>
        <translation>
            <numerusform>, %n nicht umgewandelt</numerusform>
            <numerusform>, %n nicht umgewandelt</numerusform>
        </translation>
    </message>
    <message>
        <source>Tavrik Sondel has finished converting.</source>
        <translation>Tavrik Sondel hat die Umwandlung beendet.</translation>
    </message>
    <message>
        <source>Open output folder</source>
        <translation>Ausgabeordner öffnen</translation>
    </message>
    <message>
        <source>, verified</source>
        <translation>, geprüft</translation>
    </message>
    <message numerus="yes">
        <source>, %n verified</source>
        <translation>
            <numerusform>, %n geprüft</numerusform>
            <numerusform>, %n geprüft</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>, %n sources moved</source>
        <translation>
            <numerusform>, %n Quelle verschoben</numerusform>
            <numerusform>, %n Quellen verschoben</numerusform>
        </translation>
    </message>
    <message>
        <source>A mirror makes one output per file: turn merging off to mirror the added folders.</source>
        <translation>Ein Spiegel erzeugt eine Ausgabe je Datei: Schalten Sie das Zusammenfügen aus, um die hinzugefügten Ordner zu spiegeln.</translation>
    </message>
    <message numerus="yes">
        <source> (%n copied)</source>
        <translation>
            <numerusform> (%n kopiert)</numerusform>
            <numerusform> (%n kopiert)</numerusform>
        </translation>
    </message>
    <message>
        <source>%1 — file %2 of %3</source>
        <translation>%1 — Datei %2 von %3</translation>
    </message>
</context>
<context>
    <name>TCopyFitting</name>
    <message>
        <source>C&amp;opy streams that already fit</source>
        <translation>Passende Datenströme k&amp;opieren</translation>
    </message>
    <message>
        <source>A source already in the profile&apos;s codec and container family, at or below its bit rate, is copied as it is (its tags and cover written anew) instead of being encoded again</source>
        <translation>Eine Quelle, die schon im Codec und in der Containerfamilie des Profils vorliegt, mit höchstens dessen Bitrate, wird unverändert kopiert (Tags und Cover neu geschrieben), statt neu kodiert zu werden</translation>
    </message>
    <message>
        <source>Dit&amp;her when reducing bit depth</source>
        <translation>Di&amp;ther beim Verringern der Bittiefe</translation>
    </message>
    <message>
        <source>Samples cut to fewer bits (&quot;at most 16-bit&quot;, say) get a faint noise that hides the cutting; unchecked, the lowest bits are simply dropped</source>
        <translation>Auf weniger Bits gekürzte Samples (etwa „höchstens 16 Bit“) erhalten ein leises Rauschen, das das Kürzen verdeckt; ohne Haken werden die untersten Bits einfach abgeschnitten</translation>
    </message>
</context>
<context>
    <name>TErrorForm</name>
    <message>
        <source>Error!</source>
        <translation>Fehler!</translation>
    </message>
    <message>
        <source>The following error occured:</source>
        <translation>Der folgende Fehler ist aufgetreten:</translation>
    </message>
    <message>
        <source>Error report is generated. Please send it to developers to fix the problem.
If you want to be notified when the problem is fixed,  you can leave
your contact information. You can also provide details of the problem. </source>
        <translation>Ein Fehlerbericht wurde erstellt. Bitte senden Sie ihn an die Entwickler, damit das Problem behoben wird.
Wenn Sie benachrichtigt werden möchten, sobald das Problem behoben ist, können Sie
Ihre Kontaktdaten angeben. Sie können das Problem auch näher beschreiben. </translation>
    </message>
    <message>
        <source>Send</source>
        <translation>Senden</translation>
    </message>
    <message>
        <source>Save report…</source>
        <translation type="vanished">Bericht speichern…</translation>
    </message>
    <message>
        <source>Save the whole report as a text file</source>
        <translation>Den ganzen Bericht als Textdatei speichern</translation>
    </message>
    <message>
        <source>Copy to clipboard</source>
        <translation type="vanished">In die Zwischenablage kopieren</translation>
    </message>
    <message>
        <source>Copy the whole report, to paste it into a mail or a bug report</source>
        <translation>Den ganzen Bericht kopieren, um ihn in eine E-Mail oder einen Fehlerbericht einzufügen</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Previous</source>
        <translation type="vanished">Zurück</translation>
    </message>
    <message>
        <source>Next</source>
        <translation type="vanished">Weiter</translation>
    </message>
    <message>
        <source>Your Name:</source>
        <translation type="vanished">Ihr Name:</translation>
    </message>
    <message>
        <source>Your E-Mail:</source>
        <translation type="vanished">Ihre E-Mail:</translation>
    </message>
    <message>
        <source>Details:</source>
        <translation type="vanished">Details:</translation>
    </message>
    <message>
        <source>Failure %1 of %2</source>
        <translation>Fehler %1 von %2</translation>
    </message>
    <message>
        <source>&amp;Save report…</source>
        <translation>Bericht &amp;speichern…</translation>
    </message>
    <message>
        <source>&amp;Copy to clipboard</source>
        <translation>In die Zwischenablage &amp;kopieren</translation>
    </message>
    <message>
        <source>&amp;Previous</source>
        <translation>&amp;Zurück</translation>
    </message>
    <message>
        <source>&amp;Next</source>
        <translation>&amp;Weiter</translation>
    </message>
    <message>
        <source>Your Na&amp;me:</source>
        <translation>Ihr &amp;Name:</translation>
    </message>
    <message>
        <source>Your &amp;E-Mail:</source>
        <translation>Ihre &amp;E-Mail:</translation>
    </message>
    <message>
        <source>&amp;Details:</source>
        <translation>&amp;Details:</translation>
    </message>
</context>
<context>
    <name>TErrorReporter</name>
    <message>
        <source>The report was copied to the clipboard.</source>
        <translation>Der Bericht wurde in die Zwischenablage kopiert.</translation>
    </message>
    <message>
        <source>Error!</source>
        <translation>Fehler!</translation>
    </message>
    <message>
        <source>Error report</source>
        <translation>Fehlerbericht</translation>
    </message>
    <message>
        <source>The error report was sent. Thank you.</source>
        <translation>Der Fehlerbericht wurde gesendet. Vielen Dank.</translation>
    </message>
</context>
<context>
    <name>TFileAdder</name>
    <message>
        <source>Add a folder</source>
        <translation>Ordner hinzufügen</translation>
    </message>
    <message>
        <source>Open file</source>
        <translation>Datei öffnen</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Warnung</translation>
    </message>
    <message>
        <source>No output profiles are loaded.</source>
        <translation>Es sind keine Ausgabeprofile geladen.</translation>
    </message>
    <message>
        <source>Looking for media files...</source>
        <translation>Mediendateien werden gesucht...</translation>
    </message>
    <message>
        <source>Adding files: %1 of %2</source>
        <translation>Dateien werden hinzugefügt: %1 von %2</translation>
    </message>
    <message>
        <source>Adding files cancelled: %1 of %2 done</source>
        <translation>Hinzufügen abgebrochen: %1 von %2 erledigt</translation>
    </message>
    <message>
        <source>%1 files are not valid media files or their format is not supported.</source>
        <translation>%1 Dateien sind keine gültigen Mediendateien, oder ihr Format wird nicht unterstützt.</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>Information</translation>
    </message>
    <message>
        <source>... and %1 more (see Details and the events log)</source>
        <translation>... und %1 weitere (siehe Details und das Ereignisprotokoll)</translation>
    </message>
</context>
<context>
    <name>TFileInfoForm</name>
    <message>
        <source>File Information</source>
        <translation>Dateiinformationen</translation>
    </message>
    <message>
        <source>File name:</source>
        <translation>Dateiname:</translation>
    </message>
    <message>
        <source>Media Length:</source>
        <translation>Dauer:</translation>
    </message>
    <message>
        <source>Audio</source>
        <translation>Audio</translation>
    </message>
    <message>
        <source>Sample Rate:</source>
        <translation>Abtastrate:</translation>
    </message>
    <message>
        <source>Channels:</source>
        <translation>Kanäle:</translation>
    </message>
    <message>
        <source>Bit Rate:</source>
        <translation>Bitrate:</translation>
    </message>
    <message>
        <source>The file&apos;s cover picture</source>
        <translation>Das Titelbild der Datei</translation>
    </message>
    <message>
        <source>Details:</source>
        <translation>Details:</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>The file&apos;s cover picture (%1 x %2)</source>
        <translation>Das Titelbild der Datei (%1 x %2)</translation>
    </message>
</context>
<context>
    <name>TFileListModel</name>
    <message>
        <source>Source</source>
        <translation>Quelle</translation>
    </message>
    <message>
        <source>Trimmed Length</source>
        <translation>Geschnittene Länge</translation>
    </message>
    <message>
        <source>Estimated Size</source>
        <translation>Geschätzte Größe</translation>
    </message>
    <message>
        <source>Destination File</source>
        <translation>Zieldatei</translation>
    </message>
    <message>
        <source>Format</source>
        <translation>Format</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>%1 MB</source>
        <translation>%1 MB</translation>
    </message>
    <message>
        <source>Waiting</source>
        <translation>Wartet</translation>
    </message>
    <message>
        <source>Converting %1%</source>
        <translation>Umwandlung %1 %</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>Fertig</translation>
    </message>
    <message>
        <source>Skipped</source>
        <translation>Übersprungen</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>Fehlgeschlagen</translation>
    </message>
    <message>
        <source>Not converted</source>
        <translation>Nicht umgewandelt</translation>
    </message>
    <message>
        <source>Verified</source>
        <translation>Geprüft</translation>
    </message>
    <message>
        <source>The preview plays the track&apos;s part of this file alone: its part in &quot;%1&quot; is left out</source>
        <translation>Die Vorschau spielt nur den Teil des Titels in dieser Datei: sein Teil in &quot;%1&quot; wird ausgelassen</translation>
    </message>
</context>
<context>
    <name>TLogForm</name>
    <message>
        <source>Events Log</source>
        <translation>Ereignisprotokoll</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>TMainForm</name>
    <message>
        <source>Trims the selected file</source>
        <translation>Schneidet die ausgewählte Datei zu</translation>
    </message>
    <message>
        <source>Trimming is not available in this version yet</source>
        <translation>Zuschneiden ist in dieser Version noch nicht verfügbar</translation>
    </message>
    <message>
        <source>Shows the selected file&apos;s format and streams</source>
        <translation>Zeigt Format und Datenströme der ausgewählten Datei</translation>
    </message>
    <message>
        <source>File information is not available in this version yet</source>
        <translation>Dateiinformationen sind in dieser Version noch nicht verfügbar</translation>
    </message>
    <message>
        <source>Preview is not available in this version yet</source>
        <translation>Die Vorschau ist in dieser Version noch nicht verfügbar</translation>
    </message>
    <message>
        <source>Plays the selected file</source>
        <translation>Spielt die ausgewählte Datei ab</translation>
    </message>
    <message>
        <source>Plays the selected file (%1)</source>
        <translation>Spielt die ausgewählte Datei ab (%1)</translation>
    </message>
    <message>
        <source>Pauses the preview</source>
        <translation>Hält die Vorschau an</translation>
    </message>
    <message>
        <source>Stops the preview</source>
        <translation>Beendet die Vorschau</translation>
    </message>
    <message>
        <source>Position of the preview</source>
        <translation>Position der Vorschau</translation>
    </message>
    <message>
        <source>Volume of the preview</source>
        <translation>Lautstärke der Vorschau</translation>
    </message>
    <message>
        <source>Only FLAC files may be given another profile: every other file converts with the first FLAC profile. Select a FLAC file to choose a profile.</source>
        <translation>Nur FLAC-Dateien können ein anderes Profil erhalten: Jede andere Datei wird mit dem ersten FLAC-Profil umgewandelt. Wählen Sie eine FLAC-Datei aus, um ein Profil zu wählen.</translation>
    </message>
    <message>
        <source>Unlock: let every file take any profile</source>
        <translation>Entsperren: jede Datei darf jedes Profil erhalten</translation>
    </message>
    <message>
        <source>Lock: only FLAC files may be given another profile</source>
        <translation>Sperren: nur FLAC-Dateien dürfen ein anderes Profil erhalten</translation>
    </message>
    <message>
        <source>Only FLAC files may be given another profile.</source>
        <translation>Nur FLAC-Dateien dürfen ein anderes Profil erhalten.</translation>
    </message>
    <message>
        <source>Click to unlock: let every file take any profile.</source>
        <translation>Klicken zum Entsperren: jede Datei darf jedes Profil erhalten.</translation>
    </message>
    <message>
        <source>Every file may take any profile.
Click to lock again: only FLAC files may be given another profile.</source>
        <translation>Jede Datei darf jedes Profil erhalten.
Klicken zum Sperren: nur FLAC-Dateien dürfen ein anderes Profil erhalten.</translation>
    </message>
    <message>
        <source>and %1 more</source>
        <translation>und %1 weitere</translation>
    </message>
    <message>
        <source>The profile lock gave &quot;%1&quot; to %2: only FLAC files may be given another profile. To let every file take any profile, click the padlock beside the profile box (%3).</source>
        <translation>Die Profilsperre hat %2 das Profil &quot;%1&quot; gegeben: nur FLAC-Dateien dürfen ein anderes Profil erhalten. Damit jede Datei jedes Profil erhalten darf, klicken Sie auf das Schloss neben der Profilauswahl (%3).</translation>
    </message>
    <message>
        <source>Quality:</source>
        <translation type="vanished">Qualität:</translation>
    </message>
    <message>
        <source>Bit rate:</source>
        <translation type="vanished">Bitrate:</translation>
    </message>
    <message>
        <source>Cancelling...</source>
        <translation>Wird abgebrochen...</translation>
    </message>
    <message>
        <source>Output names: text and the fields %1; &quot;/&quot; makes subfolders. Empty: the source&apos;s name.</source>
        <translation>Ausgabenamen: Text und die Felder %1; &quot;/&quot; legt Unterordner an. Leer: der Name der Quelle.</translation>
    </message>
    <message>
        <source>Loudness: every file is measured first (EBU R128), then the outputs are tagged with ReplayGain or normalised to %1 LUFS (the target under it); as an album, all files get one gain and keep their differences</source>
        <translation>Lautheit: Jede Datei wird zuerst gemessen (EBU R128), dann erhalten die Ausgaben ReplayGain-Tags oder werden auf %1 LUFS normalisiert (das Ziel darunter); als Album erhalten alle Dateien eine gemeinsame Verstärkung und behalten ihre Unterschiede</translation>
    </message>
    <message>
        <source>Select the output folder</source>
        <translation>Ausgabeordner wählen</translation>
    </message>
    <message>
        <source>Source</source>
        <translation>Quelle</translation>
    </message>
    <message>
        <source>Trimmed Length</source>
        <translation>Geschnittene Länge</translation>
    </message>
    <message>
        <source>Estimated Size</source>
        <translation>Geschätzte Größe</translation>
    </message>
    <message>
        <source>Destination File</source>
        <translation>Zieldatei</translation>
    </message>
    <message>
        <source>Format</source>
        <translation>Format</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Hilfe</translation>
    </message>
    <message>
        <source>Online &amp;Guide</source>
        <translation>&amp;Anleitung</translation>
    </message>
    <message>
        <source>&amp;Support</source>
        <translation>&amp;Unterstützung</translation>
    </message>
    <message>
        <source>&amp;Product Page</source>
        <translation>&amp;Produktseite</translation>
    </message>
    <message>
        <source>&amp;About</source>
        <translation>Ü&amp;ber</translation>
    </message>
    <message>
        <source>Opens the user guide installed with the program</source>
        <translation>Öffnet die mit dem Programm installierte Anleitung</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Datei</translation>
    </message>
    <message>
        <source>&amp;Add audio files</source>
        <translation>Audiodateien &amp;hinzufügen</translation>
    </message>
    <message>
        <source>Add a &amp;folder...</source>
        <translation>&amp;Ordner hinzufügen...</translation>
    </message>
    <message>
        <source>File &amp;Information</source>
        <translation>Datei&amp;informationen</translation>
    </message>
    <message>
        <source>&amp;Start Conversion</source>
        <translation>Umwandlung &amp;starten</translation>
    </message>
    <message>
        <source>E&amp;xit</source>
        <translation>B&amp;eenden</translation>
    </message>
    <message>
        <source>&amp;Edit</source>
        <translation>&amp;Bearbeiten</translation>
    </message>
    <message>
        <source>&amp;Remove</source>
        <translation>&amp;Entfernen</translation>
    </message>
    <message>
        <source>&amp;Clear All</source>
        <translation>&amp;Alle entfernen</translation>
    </message>
    <message>
        <source>Re&amp;name</source>
        <translation>&amp;Umbenennen</translation>
    </message>
    <message>
        <source>Move &amp;Up</source>
        <translation>Nach &amp;oben</translation>
    </message>
    <message>
        <source>Move &amp;Down</source>
        <translation>Nach u&amp;nten</translation>
    </message>
    <message>
        <source>&amp;Edit Audio...</source>
        <translation>Audio &amp;bearbeiten...</translation>
    </message>
    <message>
        <source>&amp;Tags…</source>
        <translation>&amp;Tags…</translation>
    </message>
    <message>
        <source>Removes every file from the list</source>
        <translation>Entfernt alle Dateien aus der Liste</translation>
    </message>
    <message>
        <source>Removes the selected file from the list</source>
        <translation>Entfernt die ausgewählte Datei aus der Liste</translation>
    </message>
    <message>
        <source>Converts every file of the list (Return in the list)</source>
        <translation>Wandelt alle Dateien der Liste um (Eingabetaste in der Liste)</translation>
    </message>
    <message>
        <source>&amp;Tools</source>
        <translation>&amp;Werkzeuge</translation>
    </message>
    <message>
        <source>&amp;Events Log</source>
        <translation>&amp;Ereignisprotokoll</translation>
    </message>
    <message>
        <source>&amp;Save as new profile…</source>
        <translation>Als neues Profil &amp;speichern…</translation>
    </message>
    <message>
        <source>&amp;Delete profile</source>
        <translation>Profil &amp;löschen</translation>
    </message>
    <message>
        <source>Keeps the current profile with its settings under a name of your own</source>
        <translation>Speichert das aktuelle Profil mit seinen Einstellungen unter einem eigenen Namen</translation>
    </message>
    <message>
        <source>Show error &amp;reports at the end of a run</source>
        <translation>Fehler&amp;berichte erst am Ende einer Umwandlung zeigen</translation>
    </message>
    <message>
        <source>A run does not show its failures as they come: they wait for its summary</source>
        <translation>Fehler werden nicht sofort gezeigt, sondern erst mit der Zusammenfassung</translation>
    </message>
    <message>
        <source>Files at once:</source>
        <translation>Dateien gleichzeitig:</translation>
    </message>
    <message>
        <source>How many files are converted at the same time (1: one after another); a long file converted alone uses every core</source>
        <translation>Wie viele Dateien gleichzeitig umgewandelt werden (1: nacheinander); eine lange Datei allein nutzt jeden Prozessorkern</translation>
    </message>
    <message>
        <source>&amp;Files at once</source>
        <translation>&amp;Dateien gleichzeitig</translation>
    </message>
    <message>
        <source>&amp;Add Files...</source>
        <translation>Dateien &amp;hinzufügen...</translation>
    </message>
    <message>
        <source>Add a &amp;Folder...</source>
        <translation>O&amp;rdner hinzufügen...</translation>
    </message>
    <message>
        <source>Convert &amp;selected</source>
        <translation>Ausgewählte u&amp;mwandeln</translation>
    </message>
    <message>
        <source>&amp;Trim Audio...</source>
        <translation>Audio &amp;zuschneiden...</translation>
    </message>
    <message>
        <source>Edit &amp;Tags…</source>
        <translation type="vanished">&amp;Tags bearbeiten…</translation>
    </message>
    <message>
        <source>Support   </source>
        <translation type="vanished">Hilfe   </translation>
    </message>
    <message>
        <source>Opens the user guide&apos;s help page</source>
        <translation>Öffnet die Hilfeseite der Anleitung</translation>
    </message>
    <message>
        <source>Open file</source>
        <translation type="vanished">Datei öffnen</translation>
    </message>
    <message>
        <source>Adds audio or video files to the list (Ctrl+O)</source>
        <translation>Fügt Audio- oder Videodateien zur Liste hinzu (Strg+O)</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation type="vanished">Entfernen</translation>
    </message>
    <message>
        <source>Removes the selected file from the list (Delete); Edit &gt; Clear All empties it</source>
        <translation>Entfernt die ausgewählte Datei aus der Liste (Entf); Bearbeiten &gt; Alle entfernen leert sie</translation>
    </message>
    <message>
        <source>Trim</source>
        <translation type="vanished">Zuschneiden</translation>
    </message>
    <message>
        <source>Keep folder structure</source>
        <translation type="vanished">Unterordner beibehalten</translation>
    </message>
    <message>
        <source>Outputs of files added from a folder go into the same subfolders below the output folder</source>
        <translation>Ausgaben von Dateien aus einem hinzugefügten Ordner kommen in dieselben Unterordner unter dem Ausgabeordner</translation>
    </message>
    <message>
        <source>Output names:</source>
        <translation>Ausgabenamen:</translation>
    </message>
    <message>
        <source>Output Settings</source>
        <translation>Ausgabeeinstellungen</translation>
    </message>
    <message>
        <source>Start</source>
        <translation type="vanished">Start</translation>
    </message>
    <message>
        <source>Converts every file of the list into the output folder</source>
        <translation>Wandelt alle Dateien der Liste in den Ausgabeordner um</translation>
    </message>
    <message>
        <source>How the encoder keeps to the bit rate</source>
        <translation>Wie der Encoder die Bitrate einhält</translation>
    </message>
    <message>
        <source>Keep both (rename new)</source>
        <translation>Beide behalten (neue umbenennen)</translation>
    </message>
    <message>
        <source>Replace</source>
        <translation>Ersetzen</translation>
    </message>
    <message>
        <source>Skip</source>
        <translation>Überspringen</translation>
    </message>
    <message>
        <source>Skip if up to date</source>
        <translation>Überspringen, wenn aktuell</translation>
    </message>
    <message>
        <source>Existing files: what a conversion does when the output folder already holds a file of the output&apos;s name</source>
        <translation>Vorhandene Dateien: was eine Umwandlung tut, wenn der Ausgabeordner schon eine Datei mit dem Namen der Ausgabe enthält</translation>
    </message>
    <message>
        <source>Codec:</source>
        <translation type="vanished">Codec:</translation>
    </message>
    <message>
        <source>Sample:</source>
        <translation type="vanished">Abtastrate:</translation>
    </message>
    <message>
        <source>Mode:</source>
        <translation>Modus:</translation>
    </message>
    <message>
        <source>Channels:</source>
        <translation>Kanäle:</translation>
    </message>
    <message>
        <source>Vol. (%):</source>
        <translation type="vanished">Lautst. (%):</translation>
    </message>
    <message>
        <source>Loudness:</source>
        <translation type="vanished">Lautheit:</translation>
    </message>
    <message>
        <source>Target:</source>
        <translation>Ziel:</translation>
    </message>
    <message>
        <source>Existing:</source>
        <translation type="vanished">Vorhanden:</translation>
    </message>
    <message>
        <source>Off</source>
        <translation>Aus</translation>
    </message>
    <message>
        <source>Tag (ReplayGain)</source>
        <translation>Taggen (ReplayGain)</translation>
    </message>
    <message>
        <source>Tag as an album</source>
        <translation>Als Album taggen</translation>
    </message>
    <message>
        <source>Normalize</source>
        <translation>Normalisieren</translation>
    </message>
    <message>
        <source>Normalize as an album</source>
        <translation>Als Album normalisieren</translation>
    </message>
    <message>
        <source>The loudness that normalising brings the outputs to, and the reference of ReplayGain tags (EBU R128: -23; ReplayGain 2.0: -18)</source>
        <translation>Die Lautheit, auf die das Normalisieren die Ausgaben bringt, und der Bezugswert der ReplayGain-Tags (EBU R128: -23; ReplayGain 2.0: -18)</translation>
    </message>
    <message>
        <source>Apply the settings to all  items</source>
        <translation type="vanished">Einstellungen auf alle  Einträge anwenden</translation>
    </message>
    <message>
        <source>Merge output music to one file</source>
        <translation type="vanished">Ausgaben zu einer Datei zusammenfügen</translation>
    </message>
    <message>
        <source>The merged file&apos;s name; the profile gives its extension</source>
        <translation>Der Name der zusammengefügten Datei; die Endung kommt vom Profil</translation>
    </message>
    <message>
        <source>Merged file name:</source>
        <translation type="vanished">Name der Gesamtdatei:</translation>
    </message>
    <message>
        <source>Type or choose a folder</source>
        <translation>Ordner eingeben oder wählen</translation>
    </message>
    <message>
        <source>Change</source>
        <translation type="vanished">Ändern</translation>
    </message>
    <message>
        <source>Chooses the output folder</source>
        <translation>Wählt den Ausgabeordner</translation>
    </message>
    <message>
        <source>Open</source>
        <translation type="vanished">Öffnen</translation>
    </message>
    <message>
        <source>Opens the output folder</source>
        <translation>Öffnet den Ausgabeordner</translation>
    </message>
    <message>
        <source>Output:</source>
        <translation>Ordner:</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Stops adding files; the files added so far stay in the list</source>
        <translation>Beendet das Hinzufügen; die bisher hinzugefügten Dateien bleiben in der Liste</translation>
    </message>
    <message>
        <source>A profile named &quot;%1&quot; already exists.</source>
        <translation>Ein Profil namens &quot;%1&quot; existiert bereits.</translation>
    </message>
    <message>
        <source>Delete the profile &quot;%1&quot;?</source>
        <translation>Das Profil &quot;%1&quot; löschen?</translation>
    </message>
    <message>
        <source>Deletes the selected profile of your own</source>
        <translation>Löscht das ausgewählte eigene Profil</translation>
    </message>
    <message>
        <source>Only profiles of your own can be deleted</source>
        <translation>Nur eigene Profile können gelöscht werden</translation>
    </message>
    <message>
        <source>The merged file&apos;s chapters: one per merged file (starting where its sound begins), the chapters the files have themselves, both, or none</source>
        <translation>Die Kapitel der Gesamtdatei: eines je zusammengefügter Datei (ab dem Beginn ihres Klangs), die eigenen Kapitel der Dateien, beides oder keine</translation>
    </message>
    <message>
        <source>Chapters:</source>
        <translation>Kapitel:</translation>
    </message>
    <message>
        <source>The chapters&apos; titles from the fields of output names, e.g. &quot;{track}. {title}&quot;; empty: the title tag, else the file name</source>
        <translation>Die Titel der Kapitel aus den Feldern der Ausgabenamen, z. B. &quot;{track}. {title}&quot;; leer: das Titel-Tag, sonst der Dateiname</translation>
    </message>
    <message>
        <source>Chapter titles:</source>
        <translation>Kapiteltitel:</translation>
    </message>
    <message>
        <source>Write a cue sheet</source>
        <translation>Cue-Sheet schreiben</translation>
    </message>
    <message>
        <source>A cue sheet beside the merged file, one track per merged file</source>
        <translation>Ein Cue-Sheet neben der Gesamtdatei, ein Titel je zusammengefügter Datei</translation>
    </message>
    <message>
        <source>Merged file&apos;s &amp;chapters</source>
        <translation>&amp;Kapitel der Gesamtdatei</translation>
    </message>
    <message>
        <source>Merged file</source>
        <translation>Gesamtdatei</translation>
    </message>
    <message>
        <source>Mirror the added folders</source>
        <translation>Hinzugefügte Ordner spiegeln</translation>
    </message>
    <message>
        <source>Keeps the output folder a converted copy of the added folders: converts what is new or changed, and moves the outputs of files that are gone to the trash (only files it wrote)</source>
        <translation>Hält den Ausgabeordner als umgewandelte Kopie der hinzugefügten Ordner: wandelt Neues und Geändertes um und verschiebt die Ausgaben nicht mehr vorhandener Dateien in den Papierkorb (nur selbst geschriebene Dateien)</translation>
    </message>
    <message>
        <source>&amp;Quality:</source>
        <translation>&amp;Qualität:</translation>
    </message>
    <message>
        <source>&amp;Bit rate:</source>
        <translation>Bi&amp;trate:</translation>
    </message>
    <message>
        <source>Edit Ta&amp;gs…</source>
        <translation>&amp;Tags bearbeiten…</translation>
    </message>
    <message>
        <source>S&amp;upport   </source>
        <translation>H&amp;ilfe   </translation>
    </message>
    <message>
        <source>&amp;Open file</source>
        <translation>Datei ö&amp;ffnen</translation>
    </message>
    <message>
        <source>&amp;Clear</source>
        <translation>&amp;Entfernen</translation>
    </message>
    <message>
        <source>T&amp;rim</source>
        <translation>&amp;Zuschneiden</translation>
    </message>
    <message>
        <source>&amp;Keep folder structure</source>
        <translation>&amp;Unterordner beibehalten</translation>
    </message>
    <message>
        <source>&amp;Start</source>
        <translation>&amp;Start</translation>
    </message>
    <message>
        <source>Co&amp;dec:</source>
        <translation>&amp;Codec:</translation>
    </message>
    <message>
        <source>S&amp;ample:</source>
        <translation>&amp;Abtastrate:</translation>
    </message>
    <message>
        <source>&amp;Vol. (%):</source>
        <translation>&amp;Lautst. (%):</translation>
    </message>
    <message>
        <source>&amp;Loudness:</source>
        <translation>Lautheit:</translation>
    </message>
    <message>
        <source>E&amp;xisting:</source>
        <translation>&amp;Vorhanden:</translation>
    </message>
    <message>
        <source>Appl&amp;y the settings to all  items</source>
        <translation>Einstellun&amp;gen auf alle  Einträge anwenden</translation>
    </message>
    <message>
        <source>&amp;Merge output music to one file</source>
        <translation>Ausgaben zu einer Datei zusa&amp;mmenfügen</translation>
    </message>
    <message>
        <source>Merged f&amp;ile name:</source>
        <translation>Name der Gesamtdatei:</translation>
    </message>
    <message>
        <source>Chan&amp;ge</source>
        <translation>Ände&amp;rn</translation>
    </message>
    <message>
        <source>Ope&amp;n</source>
        <translation>Öff&amp;nen</translation>
    </message>
    <message>
        <source>Join only the trimmed parts</source>
        <translation>Nur die zugeschnittenen Teile zusammenfügen</translation>
    </message>
    <message>
        <source>A trimmed file joins the merged file with its trimmed part only, and its chapter covers that part; unchecked, every file joins whole</source>
        <translation>Eine zugeschnittene Datei kommt nur mit ihrem zugeschnittenen Teil in die zusammengefügte Datei, und ihr Kapitel umfasst diesen Teil; ohne Haken kommt jede Datei ganz hinein</translation>
    </message>
</context>
<context>
    <name>TPreview</name>
    <message>
        <source>Video#%1</source>
        <translation>Video#%1</translation>
    </message>
    <message>
        <source>Audio#%1</source>
        <translation>Audio#%1</translation>
    </message>
    <message>
        <source>Subtitle#%1</source>
        <translation>Untertitel#%1</translation>
    </message>
</context>
<context>
    <name>TTagsForm</name>
    <message>
        <source>Tags</source>
        <translation>Tags</translation>
    </message>
    <message>
        <source>The picture is %1 × %2 pixels. Scale it down to %3 pixels?</source>
        <translation>Das Bild ist %1 × %2 Pixel groß. Auf %3 Pixel verkleinern?</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>of</source>
        <translation>von</translation>
    </message>
    <message>
        <source>&amp;Title:</source>
        <translation>&amp;Titel:</translation>
    </message>
    <message>
        <source>A&amp;rtist:</source>
        <translation>&amp;Interpret:</translation>
    </message>
    <message>
        <source>Al&amp;bum:</source>
        <translation>Al&amp;bum:</translation>
    </message>
    <message>
        <source>Album art&amp;ist:</source>
        <translation>Albuminter&amp;pret:</translation>
    </message>
    <message>
        <source>Com&amp;poser:</source>
        <translation>&amp;Komponist:</translation>
    </message>
    <message>
        <source>Trac&amp;k:</source>
        <translation>Titel&amp;nummer:</translation>
    </message>
    <message>
        <source>&amp;Disc:</source>
        <translation>&amp;CD:</translation>
    </message>
    <message>
        <source>&amp;Year/date:</source>
        <translation>&amp;Jahr/Datum:</translation>
    </message>
    <message>
        <source>&amp;Genre:</source>
        <translation>&amp;Genre:</translation>
    </message>
    <message>
        <source>Co&amp;mment:</source>
        <translation>Ko&amp;mmentar:</translation>
    </message>
    <message>
        <source>&amp;Lyrics:</source>
        <translation>&amp;Liedtext:</translation>
    </message>
    <message>
        <source>&amp;Number tracks</source>
        <translation>Titel nummerie&amp;ren</translation>
    </message>
    <message>
        <source>Numbers the files 1 to N in the order of the list</source>
        <translation>Nummeriert die Dateien von 1 bis N in der Reihenfolge der Liste</translation>
    </message>
    <message>
        <source>&amp;Capitalise</source>
        <translation>Gr&amp;oßschreiben</translation>
    </message>
    <message>
        <source>Begins every word of the titles, artists, album and composer with a capital</source>
        <translation>Schreibt jedes Wort von Titeln, Interpreten, Album und Komponist groß</translation>
    </message>
    <message>
        <source>Title from file n&amp;ame</source>
        <translation>Titel a&amp;us Dateinamen</translation>
    </message>
    <message>
        <source>How the file names read: {track}, {title}, {artist}, {album} ...</source>
        <translation>Wie die Dateinamen lauten: {track}, {title}, {artist}, {album} ...</translation>
    </message>
    <message>
        <source>The cover: drop a JPEG or PNG picture here to replace it</source>
        <translation>Das Titelbild: ein JPEG- oder PNG-Bild hierher ziehen, um es zu ersetzen</translation>
    </message>
    <message>
        <source>R&amp;eplace…</source>
        <translation>&amp;Ersetzen…</translation>
    </message>
    <message>
        <source>&amp;From folder</source>
        <translation>Aus dem Or&amp;dner</translation>
    </message>
    <message>
        <source>Each file takes the cover picture of its folder (cover.jpg, folder.jpg ...)</source>
        <translation>Jede Datei erhält das Titelbild ihres Ordners (cover.jpg, folder.jpg ...)</translation>
    </message>
    <message>
        <source>Remo&amp;ve</source>
        <translation>Ent&amp;fernen</translation>
    </message>
    <message>
        <source>Tags of %1 files</source>
        <translation>Tags von %1 Dateien</translation>
    </message>
    <message>
        <source>No file name reads as &quot;%1&quot;.</source>
        <translation>Kein Dateiname passt zu &quot;%1&quot;.</translation>
    </message>
    <message>
        <source>(several covers)</source>
        <translation>(mehrere Titelbilder)</translation>
    </message>
    <message>
        <source>No cover</source>
        <translation>Kein Titelbild</translation>
    </message>
    <message>
        <source>A cover that cannot be shown</source>
        <translation>Ein Titelbild, das nicht angezeigt werden kann</translation>
    </message>
    <message>
        <source>%1 × %2 pixels</source>
        <translation>%1 × %2 Pixel</translation>
    </message>
    <message>
        <source>cover-%1.%2</source>
        <translation>cover-%1.%2</translation>
    </message>
</context>
<context>
    <name>TVerifyControls</name>
    <message>
        <source>Verify outputs</source>
        <translation>Ausgaben prüfen</translation>
    </message>
    <message>
        <source>Decode every output whole and check it against what was encoded before it takes its name (lossless outputs sample by sample)</source>
        <translation>Jede Ausgabe ganz dekodieren und mit dem Kodierten vergleichen, bevor sie ihren Namen erhält (verlustfreie Ausgaben Sample für Sample)</translation>
    </message>
    <message>
        <source>Keep the source</source>
        <translation>Quelle behalten</translation>
    </message>
    <message>
        <source>Move the source to the trash</source>
        <translation>Quelle in den Papierkorb verschieben</translation>
    </message>
    <message>
        <source>What becomes of a source once its output is verified (moving it verifies the outputs)</source>
        <translation>Was mit einer Quelle geschieht, sobald ihre Ausgabe geprüft ist (Verschieben prüft die Ausgaben)</translation>
    </message>
    <message>
        <source>After conversion:</source>
        <translation>Nach der Umwandlung:</translation>
    </message>
    <message>
        <source>&amp;Verify outputs</source>
        <translation>Ausgaben &amp;prüfen</translation>
    </message>
    <message>
        <source>After conversion</source>
        <translation>Nach der Umwandlung</translation>
    </message>
    <message>
        <source>A source is moved only after its output was decoded whole and checked.</source>
        <translation>Eine Quelle wird erst verschoben, wenn ihre Ausgabe ganz dekodiert und geprüft ist.</translation>
    </message>
</context>
<context>
    <name>TWaveformView</name>
    <message>
        <source>Reading the waveform...</source>
        <translation>Wellenform wird gelesen...</translation>
    </message>
</context>
</TS>
