{ Розничные цены приходной накладной по ценовым диапазонам поставщика:
  до 50 руб. - наценка 30 %, до 500 руб. - 25 %, дороже - 15 %.
  ЖНВЛС: наценка из окна "Розничная наценка" (NAC_LIVE), предельная цена
  от цены реестра: P x 1.1 x 1.10 + P x 0.20.
  Товар без цены реестра: предельная цена аптеки - цена поставщика плюс 50 %
  (выше любой наценки по диапазонам), если поставщик не указал свою. }

{ Вызывается с именем поля: при открытии и расценке - с 'PRICE_MAX', при выходе
  из столбца "Пост. с НДС" - по разу для каждого поля строки. Значение дается
  только предельной цене; для остальных полей пустой результат (без изменений). }
function ChangePRICE_DISTR(Field: String): String;
begin
  Result := '';
  if Field <> 'PRICE_MAX' then
    Exit;
  if (GNVLS = 1) and (PRICE_REESTR > 0) then
    Result := FloatToStr(PRICE_REESTR * 1.1 * 1.10 + PRICE_REESTR * 0.20)
  else if (PRICE_MAX <= 0) and (PRICE_DISTR > 0) then
    Result := FloatToStr(Round(PRICE_DISTR * 150) / 100);
end;

function CalcRoznPrice(Nac: Extended): String;
var
  P: Extended;
begin
  P := PRICE_DISTR;
  if GNVLS = 1 then
    Result := FloatToStr(P * (1 + NAC_LIVE / 100))
  else if P <= 50 then
    Result := FloatToStr(P * 1.30)
  else if P <= 500 then
    Result := FloatToStr(P * 1.25)
  else
    Result := FloatToStr(P * 1.15);
end;

begin
end.
