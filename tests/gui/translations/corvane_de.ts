<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<!-- A few of Corvane's texts in German: enough to see a translation reach the menus, the boxes, the
     status line and the tables of free functions. -->
<TS version="2.1" language="de_DE" sourcelanguage="en">
<context>
    <name>corvane::Corvane</name>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Datei</translation>
    </message>
    <message>
        <source>No History</source>
        <translation>Kein Verlauf</translation>
    </message>
    <message>
        <source>There is no history to save.</source>
        <translation>Es gibt keinen Verlauf zum Speichern.</translation>
    </message>
    <message>
        <source>Status: Idle</source>
        <translation>Status: Bereit</translation>
    </message>
    <message>
        <source>Record + AI Edit (%1)</source>
        <translation>(%1) Aufnahme + KI-Lektorat</translation>
    </message>
</context>
<context>
    <name>FailureAdvice</name>
    <message>
        <source>Connect a microphone, and check that the desktop&apos;s sound settings offer it as input.</source>
        <translation>Schließen Sie ein Mikrofon an und prüfen Sie, ob die Toneinstellungen des Desktops es als Eingang anbieten.</translation>
    </message>
</context>
<context>
    <name>Languages</name>
    <message>
        <source>French</source>
        <translation>Französisch</translation>
    </message>
</context>
</TS>
