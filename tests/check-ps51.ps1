# Fails (exit 1, with the findings on standard output) when a script uses syntax that Windows
# PowerShell 5.1 lacks. Usage: pwsh -File check-ps51.ps1 <script>...
param([Parameter(ValueFromRemainingArguments = $true)][string[]]$Files)

$bad = New-Object System.Collections.ArrayList
$forbiddenTokens = @('AndAnd', 'OrOr', 'QuestionMark', 'QuestionQuestion', 'QuestionQuestionEquals',
    'QuestionDot', 'QuestionLBracket')
$forbiddenVariables = @('IsWindows', 'IsLinux', 'IsMacOS', 'IsCoreCLR')
foreach ($file in $Files) {
    $tokens = $null
    $errors = $null
    $ast = [System.Management.Automation.Language.Parser]::ParseFile($file, [ref]$tokens, [ref]$errors)
    foreach ($e in $errors) { [void]$bad.Add("${file}: parse error: $($e.Message)") }
    foreach ($t in $tokens) {
        if ($forbiddenTokens -contains $t.Kind.ToString()) {
            [void]$bad.Add("${file}:$($t.Extent.StartLineNumber): '$($t.Text)' ($($t.Kind))")
        }
    }
    $vars = $ast.FindAll({ param($n) $n -is [System.Management.Automation.Language.VariableExpressionAst] }, $true)
    foreach ($v in $vars) {
        if ($forbiddenVariables -contains $v.VariablePath.UserPath) {
            [void]$bad.Add("${file}:$($v.Extent.StartLineNumber): `$$($v.VariablePath.UserPath)")
        }
    }
    $commands = $ast.FindAll({ param($n) $n -is [System.Management.Automation.Language.CommandAst] }, $true)
    foreach ($c in $commands) {
        $name = $c.GetCommandName()
        if ($name -in @('ForEach-Object', 'foreach', '%')) {
            foreach ($el in $c.CommandElements) {
                if ($el -is [System.Management.Automation.Language.CommandParameterAst] -and
                    'Parallel'.StartsWith($el.ParameterName, 'OrdinalIgnoreCase')) {
                    [void]$bad.Add("${file}:$($c.Extent.StartLineNumber): ForEach-Object -Parallel")
                }
            }
        }
        foreach ($el in $c.CommandElements) {
            if ($el -is [System.Management.Automation.Language.CommandParameterAst] -and $el.ParameterName -eq 'Stable') {
                [void]$bad.Add("${file}:$($c.Extent.StartLineNumber): -Stable")
            }
        }
    }
    $blocks = $ast.FindAll({ param($n) $n -is [System.Management.Automation.Language.ScriptBlockAst] }, $true)
    foreach ($b in $blocks) {
        $clean = $b.PSObject.Properties['CleanBlock']
        if ($null -ne $clean -and $null -ne $clean.Value) {
            [void]$bad.Add("${file}:$($b.Extent.StartLineNumber): clean block")
        }
    }
}
$bad | ForEach-Object { [Console]::Out.WriteLine($_) }
if ($bad.Count -gt 0) { exit 1 }
exit 0
