{ Retail prices by supplier price band: 30 % up to 50, 25 % up to 500, 15 % above.
  For vital drugs the highest price comes from the registry price:
  P x 1.1 x 1.10 + P x 0.20. }

function ChangePRICE_DISTR(Field: String): String;
begin
  Result := '';
  if GNVLS = 1 then
    Result := FloatToStr(PRICE_REESTR * 1.1 * 1.10 + PRICE_REESTR * 0.20);
end;

function CalcRoznPrice(Nac: Extended): String;
var
  P: Extended;
begin
  P := PRICE_DISTR;
  if P <= 50 then
    Result := FloatToStr(P * 1.30)
  else if P <= 500 then
    Result := FloatToStr(P * 1.25)
  else
    Result := FloatToStr(P * 1.15);
end;

begin
end.
