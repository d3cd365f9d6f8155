# Kiv Zova shell integration for PowerShell, run as the encoded command of -NoExit after
# the user's profiles: marks every prompt with the last exit code, the current folder and
# where the prompt starts and ends.
if (-not $Global:__KivShellIntegration) {
  $Global:__KivShellIntegration = $true
  $Global:__KivOriginalPrompt = $function:prompt
  function Global:prompt {
    $ok = $?
    $code = 0
    if (-not $ok) {
      $code = 1
      if ($null -ne $Global:LASTEXITCODE -and $Global:LASTEXITCODE -ne 0) { $code = $Global:LASTEXITCODE }
    }
    $esc = [char]27
    $bel = [char]7
    $out = "$esc]133;D;$code$bel"
    $location = Get-Location
    if ($location.Provider.Name -eq 'FileSystem') {
      $folder = $location.ProviderPath -replace '\\', '/'
      $out += "$esc]7;file://$($env:COMPUTERNAME)/$folder$bel"
    }
    $out += "$esc]133;A$bel" + (& $Global:__KivOriginalPrompt) + "$esc]133;B$bel"
    return $out
  }
}
