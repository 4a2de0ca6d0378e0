#!/usr/bin/env bash
# Makes the installer packages the updater's tests install, into the folder given:
#   antispam-1.3.msi          unsigned: one file in ProgramFiles64Folder\Vantrel\Quenfold and
#                             the Versions value Antispam = 1.3, upgrading any earlier version
#   antispam-1.3-signed.msi   the same, signed
#   antispam-1.3-signed.exe   the signed package under another extension
#   refused-signed.msi        signed, but its launch condition always fails (1603)
#   antispam-9.9.msi          unsigned, Antispam = 9.9: what must never get installed
# Signed under a throw-away self-signed certificate made here, never kept in the tree.
set -euo pipefail
out=${1:?usage: make-update-packages.sh FOLDER}
rm -rf "$out"
mkdir -p "$out/work"
cd "$out/work"

openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
    -subj "/CN=Vantrel Test Signer" -addext "extendedKeyUsage=codeSigning" 2>/dev/null

# package NAME VERSION CONDITION: a one-file package whose launch condition is CONDITION.
package() {
    local name=$1 version=$2 condition=$3
    printf 'Quenfold test payload %s\r\n' "$version" > payload.txt
    cat > "$name.wxs" <<WXS
<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="Quenfold Test $name" Language="1033" Version="$version.0" Manufacturer="Vantrel Test"
           UpgradeCode="6F1E2B77-0C55-4D5B-9E3F-5B1C2A0D7E11">
    <Package InstallerVersion="200" Compressed="yes" InstallScope="perMachine"/>
    <MajorUpgrade DowngradeErrorMessage="A newer version is installed."/>
    <Condition Message="This package does not install here.">$condition</Condition>
    <Media Id="1" Cabinet="p.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFiles64Folder">
        <Directory Id="VantrelFolder" Name="Vantrel">
          <Directory Id="INSTALLDIR" Name="Quenfold">
            <Component Id="Payload" Guid="3D4C1B2A-1111-4A4A-8B8B-0123456789AB" Win64="yes">
              <File Id="PayloadFile" Name="antispam-test.txt" Source="payload.txt" KeyPath="yes"/>
              <RegistryValue Root="HKLM" Key="SOFTWARE\\Vantrel\\Quenfold\\Versions" Name="Antispam"
                             Type="string" Value="$version"/>
            </Component>
          </Directory>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Main" Level="1"><ComponentRef Id="Payload"/></Feature>
  </Product>
</Wix>
WXS
    wixl -a x64 -o "$name.msi" "$name.wxs"
}

sign() {
    osslsigncode sign -certs cert.pem -key key.pem -in "$1" -out "$2" >/dev/null
}

package antispam-1.3 1.3 1
cp antispam-1.3.msi "$out/antispam-1.3.msi"
sign antispam-1.3.msi "$out/antispam-1.3-signed.msi"
cp "$out/antispam-1.3-signed.msi" "$out/antispam-1.3-signed.exe"
package antispam-9.9 9.9 1
cp antispam-9.9.msi "$out/antispam-9.9.msi"
package refused 1.0 0
sign refused.msi "$out/refused-signed.msi"

cd "$out"
rm -rf work
echo "update packages made in $out"
